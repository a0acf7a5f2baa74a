#pragma once
// Days since 1970-01-01 to and from a civil date of the proleptic Gregorian
// calendar, for any year that fits an int (before year 1 included: year 0
// is 1 BC). Months run 1..12, days 1..31.
//
// | days     | date        |
// |----------|-------------|
// | 0        | 1970-01-01  |
// | -1       | 1969-12-31  |
// | -25569   | 1899-12-30  |
// | 11016    | 2000-02-29  |
// | 2932896  | 9999-12-31  |
#include <cstdint>

namespace vornicle::base {

struct CivilDate {
    int year = 1970;
    int month = 1;
    int day = 1;
};

CivilDate CivilFromDays(int64_t daysSince1970);
int64_t DaysFromCivil(int year, int month, int day);

}  // namespace vornicle::base
