/*
 * Renders stored values as the text a record set hands out, chosen by a FieldKind that
 * ClassifyDeclaredType derives from a column's declared type. ColumnText reads an SQLite column
 * and TextValue takes text already fetched with a null flag; both give a null as an empty view and
 * rewrite ISO text in Date fields as "YYYY-MM-DD HH:MM:SS". Numbers go through NumberText:
 * booleans as TRUE or FALSE, automation-date serials as dates, floats with fixed decimals. A
 * returned view may point into the caller's scratch string, so it lasts only until that string
 * changes.
 */
#include "store/value_text.h"

#include "base/civil_date.h"

#include "base/ascii.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vornicle::store_detail {

namespace {

// The year is padded to at least four digits; a failed snprintf leaves out empty.
void FormatDateTime(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::string& out)
{
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(y), mo,
                                d, h, mi, s);
    out.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Fails on a short string or any non-digit, so callers need no separate length check; value may be
// partly written on failure.
bool Digits(std::string_view t, size_t pos, size_t count, unsigned& value)
{
    if (pos + count > t.size())
        return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(t[i] - '0');
    }
    return true;
}

bool LeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY-MM-DD", optionally followed by ' ' or 'T' and "HH:MM[:SS[.fff]]".
bool IsoDateText(std::string_view t, std::string& out)
{
    unsigned y, mo, d, h = 0, mi = 0, s = 0;
    if (!Digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
        !Digits(t, 8, 2, d))
        return false;
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The day is checked against the month's length, with 29 for February in a leap year, so a
    // 30th of February is refused.
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + ((mo == 2 && LeapYear(y)) ? 1 : 0))
        return false;
    size_t p = 10;
    if (p < t.size()) {
        if (t[p] != ' ' && t[p] != 'T')
            return false;
        // Minutes are required once an hour is given; the output always spells out seconds,
        // writing 00 when absent, and a space in place of 'T'.
        if (!Digits(t, p + 1, 2, h) || p + 3 >= t.size() || t[p + 3] != ':' || !Digits(t, p + 4, 2, mi))
            return false;
        p += 6;
        if (p < t.size()) {
            if (t[p] != ':' || !Digits(t, p + 1, 2, s))
                return false;
            p += 3;
            if (p < t.size()) {
                // Fraction digits are checked but dropped, not rounded.
                if (t[p] != '.')
                    return false;
                for (++p; p < t.size(); ++p)
                    if (t[p] < '0' || t[p] > '9')
                        return false;
            }
        }
        if (h > 23 || mi > 59 || s > 59)
            return false;
    }
    FormatDateTime(y, mo, d, h, mi, s, out);
    return true;
}

std::string_view Printf(std::string& scratch, const char* format, double v)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, v);
    // snprintf returns the length it needed; when that does not fit the 512-byte buffer, the text
    // is printed again into scratch sized n+1 for the terminator, then trimmed to n.
    if (n < 0)
        scratch.clear();
    else if (static_cast<size_t>(n) < sizeof buf)
        scratch.assign(buf, static_cast<size_t>(n));
    else {
        // Huge magnitudes with eight decimals do not fit the buffer.
        scratch.assign(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(scratch.data(), scratch.size(), format, v);
        scratch.resize(static_cast<size_t>(n));
    }
    return scratch;
}

std::string_view IntegerText(int64_t v, std::string& scratch)
{
    char buf[16];
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    const int n = std::snprintf(buf, sizeof buf, "%d", low);
    scratch.assign(buf, static_cast<size_t>(n));
    return scratch;
}

std::string_view NumberText(double v, bool isInteger, int64_t iv, FieldKind kind, std::string& scratch)
{
    switch (kind) {
    case FieldKind::Boolean:
        // Any non-zero value, such as 2 or -0.5, is TRUE.
        return (isInteger ? iv != 0 : v != 0.0) ? std::string_view("TRUE") : std::string_view("FALSE");
    case FieldKind::Date:
        if (AutomationDateText(v, scratch))
            return scratch;
        return Printf(scratch, "%.8f", v);
    case FieldKind::Single:
        // The value is first narrowed to float, as a four-byte field holds it, then printed with
        // four decimals.
        return Printf(scratch, "%.4f", static_cast<double>(static_cast<float>(v)));
    case FieldKind::Double:
        return Printf(scratch, "%.8f", v);
    case FieldKind::Plain:
        break;
    }
    if (isInteger)
        return IntegerText(iv, scratch);
    return Printf(scratch, "%.8f", v);
}

}  // namespace

FieldKind ClassifyDeclaredType(const char* declared)
{
    if (declared == nullptr)
        return FieldKind::Plain;
    std::string up;
    // Only the part before a '(' is upper-cased and trailing spaces dropped, so "decimal (10,2)"
    // is judged as "DECIMAL", a Double.
    for (const char* p = declared; *p != '\0' && *p != '('; ++p)
        up += base::AsciiUpper(*p);
    while (!up.empty() && up.back() == ' ')
        up.pop_back();
    const auto has = [&up](const char* part) { return up.find(part) != std::string::npos; };
    // The tests run in order, Boolean first; FLOAT4 is Single only by exact match, while FLOAT
    // falls to the later FLOA test as Double, and INTEGER or TEXT end as Plain.
    if (has("BOOL") || up == "BIT" || up == "YESNO" || up == "LOGICAL")
        return FieldKind::Boolean;
    if (has("DATE") || has("TIME"))
        return FieldKind::Date;
    if (up == "SINGLE" || up == "FLOAT4" || up == "REAL4")
        return FieldKind::Single;
    if (has("REAL") || has("DOUB") || has("FLOA") || has("NUMERIC") || has("DECIMAL"))
        return FieldKind::Double;
    return FieldKind::Plain;
}

bool AutomationDateText(double value, std::string& out)
{
    // 100-01-01 .. 9999-12-31 23:59:59, the range automation dates cover.
    if (!(value >= -657434.0 && value < 2958466.0))
        return false;
    // The integer part, truncated toward zero, is the day and the fraction's magnitude the time of
    // day, so -1.25 is day -1 at 06:00:00.
    const double dayPart = std::trunc(value);
    auto day = static_cast<int64_t>(dayPart);
    auto secs = static_cast<int64_t>(std::llround(std::fabs(value - dayPart) * 86400.0));
    // Rounding can reach 86400 seconds, which carries into the next day: 0.999999999 gives the
    // next day at 00:00:00.
    if (secs >= 86400) {
        secs -= 86400;
        ++day;
    }
    // 1899-12-30 is day -25569 of 1970; the range check above keeps the
    // year within 100..10000.
    const base::CivilDate date = base::CivilFromDays(day - 25569);
    // The carry can push a value just under the upper bound into year 10000, which is refused.
    if (date.year > 9999)
        return false;
    FormatDateTime(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day), static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                   static_cast<unsigned>(secs % 60), out);
    return true;
}

std::string_view ColumnText(sqlite3_stmt* stmt, int column, FieldKind kind, std::string& scratch)
{
    // One call reaches the value; the value's own accessors take no lock
    // (the store's connection is used by one thread at a time).
    sqlite3_value* value = sqlite3_column_value(stmt, column);
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER: {
        const sqlite3_int64 v = sqlite3_value_int64(value);
        return NumberText(static_cast<double>(v), true, v, kind, scratch);
    }
    case SQLITE_FLOAT:
        return NumberText(sqlite3_value_double(value), false, 0, kind, scratch);
    case SQLITE_BLOB:
        // Blobs are not decoded; each reads as this fixed placeholder.
        return "[BLOB]";
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
        // sqlite3_value_text is called before sqlite3_value_bytes so the count is that of the
        // UTF-8 text; the view points into SQLite's buffer and lasts only until the statement
        // moves on.
        const std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(value)));
        if (kind == FieldKind::Date && IsoDateText(text, scratch))
            return scratch;
        return text;
    }
    }
}

// Gives text read by other means the handling ColumnText gives a text column.
std::string_view TextValue(std::string_view text, bool isNull, FieldKind kind, std::string& scratch)
{
    if (isNull)
        return {};
    if (kind == FieldKind::Date && IsoDateText(text, scratch))
        return scratch;
    return text;
}

}  // namespace vornicle::store_detail
