#pragma once
// Conversion of spreadsheet cell values to the text the import works with.
//
// Numbers print with at most 15 significant digits and no trailing zeros
// ("12.5", "1.23456789012346E+17", "1E-05"); date/time formatted numbers
// print as "yyyy/M/d" with " H:mm:ss" when the time is not midnight, and a
// time without a date (serial below 1, 1900 system) as "H:mm:ss".
//
// One rule for values that are not plain numbers, in both formats:
//
// | the cell holds                                   | e.g.                 | its text                  |
// |--------------------------------------------------|----------------------|---------------------------|
// | a number (xlsx: a decimal the whole <v> spells)  | 12.50, 1.5e1, -0     | numberText / dateText     |
// | a decimal beyond the range of a double           | 1e999                | "" (it is an infinity)    |
// | a decimal nearer to 0 than the smallest double   | 1e-999               | "0"                       |
// | NaN or an infinity (xlsx spelling; xls bits)     | nan, INF, -infinity  | ""                        |
// | xlsx: a number cell whose <v> is no decimal      | 0x10, 12abc, +5, 1,5 | the stored text, verbatim |
// | a text (shared, inline, formula string, label)   | 0x10, nan, 1e5       | verbatim, never converted |
//
// NaN and infinities are no amount the office can use, so they read as
// empty; they are still values for the used range. A number cell holding
// something else than a decimal is shown as stored, as a text cell would be,
// so nothing the file holds is lost; hexadecimal is never read as a number.
#include <cstdint>
#include <string>
#include <string_view>

namespace vornicle::workbook {

// Plain decimal form of a number (C "%.15G" without locale); "" for NaN/Inf; never "-0".
std::string numberText(double value);

// Text of the value of an xlsx number cell (<v> without surrounding white
// space) by the table above; isDate when its cell format shows a date.
std::string numberCellText(std::string_view stored, bool isDate, bool date1904);

// Text of a date/time-formatted serial. Serials that are negative, equal to 60
// (1900 system: the non-existent 1900-02-29) or past 9999-12-31 print as numbers.
std::string dateText(double serial, bool date1904);

// Whether a built-in number format id is a date/time format.
bool isBuiltinDateFormat(int numFmtId);

// Whether a number format code shows a date or time (first section only,
// quoted text, escapes and [...] blocks other than [h] [m] [s] ignored).
bool isDateFormatCode(std::string_view code);

// Text of an ISO 8601 date/time ("2021-01-01", "2021-01-01T10:10:10",
// "10:10:10"); returns false when it is not one.
bool isoDateText(std::string_view iso, std::string& out);

// Decodes the _xHHHH_ escapes of xlsx text in place.
void decodeXmlEscapes(std::string& text);

}  // namespace vornicle::workbook
