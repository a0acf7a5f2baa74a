/*
 * Produces the text shown for workbook cells. numberCellText parses a number stored as text and
 * hands it to dateText, which reads it as a serial date in the 1900 or 1904 system, or to
 * numberText, which prints at most 15 significant digits. isBuiltinDateFormat and isDateFormatCode
 * decide whether a cell's format makes it a date, isoDateText reformats ISO date-time text, and
 * decodeXmlEscapes turns _xHHHH_ escapes back into UTF-8. Dates from both paths come out of
 * formatDate as "Y/M/D H:MM:SS", with unpadded month, day and hour and the time left out at
 * midnight.
 */
#include "workbook/cell_text.h"

#include "base/ascii.h"
#include "base/civil_date.h"
#include "base/utf.h"

#include <array>
#include <charconv>
#include <algorithm>
#include <cmath>

namespace vornicle::workbook {

namespace {

// Digits are written from the end of the buffer; 24 bytes cover the 20 digits of the largest
// uint64.
void appendUnsigned(std::string& out, uint64_t v)
{
    char buf[24];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    out.append(p, static_cast<size_t>(buf + sizeof buf - p));
}

// Counts digits from the first non-zero one on, skipping sign and point, so "0.00120" has 3.
size_t significantDigits(std::string_view s)
{
    size_t n = 0;
    bool leading = true;
    for (char c : s) {
        if (c < '0' || c > '9')
            continue;
        if (leading && c == '0')
            continue;
        leading = false;
        ++n;
    }
    return n;
}

// For a decimal that from_chars found out of range: whether it is too large
// (else too near to zero), from the place of its first non-zero digit.
bool beyondLargest(std::string_view s)
{
    size_t i = s.starts_with('-') ? 1 : 0;
    int64_t place = 0;  // decimal exponent of the first non-zero digit, plus one
    bool seen = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        seen = seen || s[i] != '0';
        if (seen)
            ++place;
    }
    // Each zero after the point before the first non-zero digit lowers the place by one, so
    // "0.001" ends with place -2.
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            if (!seen && s[i] != '0')
                seen = true;
            else if (!seen)
                --place;
        }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        int64_t exponent = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), int64_t(1) << 40);
        place += negative ? -exponent : exponent;
    }
    // For example "1e400" gives place 1 + 400, too large, and "1e-400" gives 1 - 400, too near
    // zero.
    return place > 0;
}

}  // namespace

std::string numberCellText(std::string_view stored, bool isDate, bool date1904)
{
    double d = 0;
    const auto res = std::from_chars(stored.data(), stored.data() + stored.size(), d);
    // Text that is not wholly a number, or fails to parse for a reason other than range, is shown
    // as stored.
    if (res.ptr != stored.data() + stored.size() || (res.ec != std::errc() && res.ec != std::errc::result_out_of_range))
        return std::string(stored);
    if (res.ec == std::errc::result_out_of_range)
        d = beyondLargest(stored) ? HUGE_VAL : 0.0;
    if (!std::isfinite(d))
        return {};
    return isDate ? dateText(d, date1904) : numberText(d);
}

std::string numberText(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return {};
    if (value == 0)
        return "0";
    std::string out;
    const double mag = std::fabs(value);
    // Fast paths for the common cases; they print what "%.15G" prints.
    if (mag < 1e15 && value == std::trunc(value)) {
        if (value < 0)
            out += '-';
        appendUnsigned(out, static_cast<uint64_t>(mag));
        return out;
    }
    std::array<char, 64> buf{};
    if (mag >= 1e-4 && mag < 1e15) {
        auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
        const std::string_view sv(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
        // Shortest fixed notation is kept when it needs at most 15 significant digits; 0.1 + 0.2
        // needs 17 here, so it falls through to the 15-digit form and reads 0.3.
        if (res.ec == std::errc() && significantDigits(sv) <= 15)
            return std::string(sv);
    }
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general, 15);
    // Magnitudes below 1e-4 or from 1e15 up, and fixed texts with too many digits, take the
    // 15-digit general form with an upper-case exponent letter, as in 1.23456789012346E+20.
    out.assign(buf.data(), res.ptr);
    for (char& c : out)
        if (c == 'e')
            c = 'E';
    return out;
}

namespace {

void appendTwo(std::string& out, int64_t v)
{
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

void appendTime(std::string& out, int64_t secs)
{
    appendUnsigned(out, static_cast<uint64_t>(secs / 3600));
    out += ':';
    appendTwo(out, secs / 60 % 60);
    out += ':';
    appendTwo(out, secs % 60);
}

// A negative year gets a leading minus; with secs zero the time is left out, so midnight shows the
// date alone.
std::string formatDate(int64_t unixDays, int64_t secs)
{
    const base::CivilDate date = base::CivilFromDays(unixDays);
    int y = date.year;
    std::string out;
    if (y < 0) {
        out += '-';
        y = -y;
    }
    appendUnsigned(out, static_cast<uint64_t>(y));
    out += '/';
    appendUnsigned(out, static_cast<uint64_t>(date.month));
    out += '/';
    appendUnsigned(out, static_cast<uint64_t>(date.day));
    if (secs) {
        out += ' ';
        appendTime(out, secs);
    }
    return out;
}

constexpr double kMaxSerial = 2958465.99999;  // 9999-12-31 23:59:59

}  // namespace

std::string dateText(double serial, bool date1904)
{
    if (std::isnan(serial) || serial < 0 || serial > kMaxSerial)
        return numberText(serial);
    // The serial is rounded to the nearest second before it is split into days and seconds of the
    // day.
    const int64_t total = static_cast<int64_t>(std::floor(serial * 86400 + 0.5));
    const int64_t days = total / 86400;
    const int64_t secs = total % 86400;
    if (date1904) {
        // The 1904 system reaches 9999-12-31 four years and a day sooner.
        const auto day = base::DaysFromCivil(1904, 1, 1) + days;
        if (day > base::DaysFromCivil(9999, 12, 31))
            return numberText(serial);
        return formatDate(day, secs);
    }
    // In the 1900 system a serial below 1 is a bare time; one that rounds up to a full day prints
    // as 0:00:00.
    if (serial < 1) {
        std::string out;
        appendTime(out, days ? 0 : secs);  // a time that rounds up to midnight
        return out;
    }
    // Serials 1 to 59 count from 1899-12-31, so 1 is 1900/1/1; from 61 they count from 1899-12-30,
    // so 61 is 1900/3/1.
    if (days < 61) {
        // Excel's 1900 calendar counts a 29 February 1900 that never was.
        if (days == 60)
            return numberText(serial);
        return formatDate(base::DaysFromCivil(1899, 12, 31) + days, secs);
    }
    return formatDate(base::DaysFromCivil(1899, 12, 30) + days, secs);
}

bool isBuiltinDateFormat(int id)
{
    // Only the listed ranges of built-in format ids count as dates.
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// For example 0.00" days" is no date, since its quoted text is dropped, while [h]:mm is one by its
// elapsed-time bracket; an unclosed quote or bracket ends the scan.
bool isDateFormatCode(std::string_view code)
{
    // Strip quoted text, escapes and fills; note elapsed-time brackets; strip [...];
    // then look at the first section only.
    std::string s;
    bool elapsed = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos)
                break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos)
                break;
            const std::string_view inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty()) {
                // OR-ing 0x20 lowercases ASCII letters, so [H], [mm] or [SS] mark elapsed time,
                // but a mix such as [hm] does not.
                const char f = static_cast<char>(inner[0] | 0x20);
                bool same = f == 'h' || f == 'm' || f == 's';
                for (char k : inner)
                    same = same && static_cast<char>(k | 0x20) == f;
                if (same)
                    elapsed = true;
            }
            i = end;
        } else {
            s += c;
        }
    }
    std::string_view section = s;
    // Only the first ';'-separated section is judged.
    section = section.substr(0, section.find(';'));
    std::string lower;
    for (char c : section)
        if (c != ' ')
            lower += base::AsciiLower(c);
    if (lower == "general")
        return false;
    if (elapsed)
        return true;
    for (char c : lower)
        if (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 's')
            return true;
    return false;
}

namespace {

bool readDigits(std::string_view s, size_t& pos, size_t n, int& out)
{
    if (pos + n > s.size())
        return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
}

// Reads HH:MM with optional :SS and fraction, advancing pos; a fraction of 0.5 or more adds one
// second, which can make secs 86400.
bool parseIsoTime(std::string_view s, size_t& pos, int64_t& secs)
{
    int h, mi, se = 0;
    if (!readDigits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !readDigits(s, pos, 2, mi))
        return false;
    double frac = 0;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!readDigits(s, pos, 2, se))
            return false;
        if (pos < s.size() && s[pos] == '.') {
            const size_t start = pos;
            ++pos;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
                ++pos;
            std::from_chars(s.data() + start, s.data() + pos, frac);
        }
    }
    if (h > 23 || mi > 59 || se > 59)
        return false;
    secs = h * 3600 + mi * 60 + se + (frac >= 0.5 ? 1 : 0);
    return true;
}

}  // namespace

bool isoDateText(std::string_view iso, std::string& out)
{
    size_t pos = 0;
    int y, m, d;
    int64_t secs = 0;
    if (iso.size() >= 10 && iso[4] == '-') {
        if (!readDigits(iso, pos, 4, y) || iso[pos++] != '-' || !readDigits(iso, pos, 2, m) ||
            pos >= iso.size() || iso[pos++] != '-' || !readDigits(iso, pos, 2, d))
            return false;
        if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1)
            return false;
        if (pos < iso.size()) {
            if (iso[pos] != 'T' && iso[pos] != ' ')
                return false;
            ++pos;
            if (!parseIsoTime(iso, pos, secs))
                return false;
        }
        // A trailing Z or offset is accepted but not applied; anything else after the date or time
        // is refused.
        if (pos < iso.size() && iso[pos] != 'Z' && iso[pos] != '+' && iso[pos] != '-')
            return false;
        int64_t days = base::DaysFromCivil(y, m, d);
        // A rounded-up 23:59:59.5 carries into the next day at midnight, which prints the date
        // alone.
        if (secs >= 86400) {
            ++days;
            secs -= 86400;
        }
        out = formatDate(days, secs);
        return true;
    }
    // Without a date the text must be a time and nothing more; 23:59:59.5 wraps to 0:00:00.
    if (!parseIsoTime(iso, pos, secs) || pos != iso.size())
        return false;
    out.clear();
    appendTime(out, secs % 86400);
    return true;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether an escape "_xHHHH_" starts at `at`; its value in `unit`.
bool escapeAt(std::string_view text, size_t at, uint32_t& unit)
{
    // All seven characters must lie in the text, and the four between "_x" and "_" must be hex
    // digits.
    if (at + 6 >= text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_')
        return false;
    unit = 0;
    for (size_t k = 2; k < 6; ++k) {
        const int v = hexValue(text[at + k]);
        if (v < 0)
            return false;
        unit = unit * 16 + static_cast<uint32_t>(v);
    }
    return true;
}
}  // namespace

void decodeXmlEscapes(std::string& text)
{
    if (text.find("_x") == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        if (escapeAt(text, i, cp)) {
            // A surrogate pair is written as two escapes.
            uint32_t lo = 0;
            // A high surrogate directly followed by a low-surrogate escape is combined into one
            // code point and consumes both escapes, 14 characters; otherwise the one unit goes to
            // AppendUtf8 alone.
            if (base::IsHighSurrogate(cp) && escapeAt(text, i + 7, lo) && base::IsLowSurrogate(lo)) {
                base::AppendUtf8(out, base::CombineSurrogates(cp, lo));
                i += 14;
                continue;
            }
            base::AppendUtf8(out, cp);
            i += 7;
            continue;
        }
        out += text[i++];
    }
    text.swap(out);
}

}  // namespace vornicle::workbook
