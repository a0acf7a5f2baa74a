#include "base/exact_decimal.h"

#include "base/ascii.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vornicle::base {

namespace {

constexpr Int128 Power10(int n)
{
    Int128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

constexpr Int128 kLimit = Power10(18 + ExactDecimal::kDecimals);   // 10^18 in units

// The texts a month holds nearly always: digits with at most one point and
// nothing else, 18 digits at most (so the value fits 64 bits and stays below
// 10^18). False for any other text, which the full reading takes.
bool ParsePlain(std::string_view text, Int128& units)
{
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t digits = 0;
    int count = 0;
    int decimals = 0;
    bool point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<uint64_t>(c - '0');
            ++count;
            decimals += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (count == 0 || count > 18)
        return false;
    static constexpr auto kPowers = [] {
        std::array<uint64_t, 19> p{};
        p[0] = 1;
        for (size_t k = 1; k < p.size(); ++k)
            p[k] = p[k - 1] * 10;
        return p;
    }();
    units = static_cast<Int128>(digits) * kPowers[static_cast<size_t>(ExactDecimal::kDecimals - decimals)];
    return true;
}

}  // namespace

std::optional<ExactDecimal> ExactDecimal::Parse(std::string_view text)
{
    ExactDecimal out;
    if (ParsePlain(text, out.units_))
        return out;
    size_t i = 0;
    size_t end = text.size();
    while (i < end && IsAsciiSpace(text[i]))
        ++i;
    while (end > i && IsAsciiSpace(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The significant digits as one integer, and how many of them follow the
    // point; leading zeros are dropped, so only the digits that count are kept.
    Int128 digits = 0;
    int significant = 0;
    int decimals = 0;
    int seen = 0;
    bool point = false;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        ++seen;
        if (point)
            ++decimals;
        if (digits == 0 && c == '0')
            continue;
        if (++significant > 37)
            return std::nullopt;
        digits = digits * 10 + (c - '0');
    }
    if (seen == 0)
        return std::nullopt;
    int exponent = 0;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool down = false;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            down = text[i++] == '-';
        const size_t first = i;
        for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (exponent > 1000)
                return std::nullopt;
            exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == first)
            return std::nullopt;
        if (down)
            exponent = -exponent;
    }
    if (i != end)
        return std::nullopt;
    // value = digits * 10^(exponent - decimals), in units of 10^-kDecimals.
    int shift = exponent - decimals + kDecimals;
    if (digits != 0) {
        for (; shift < 0; ++shift) {
            if (digits % 10 != 0)
                return std::nullopt;   // more decimals than a unit holds
            digits /= 10;
        }
        for (; shift > 0; --shift) {
            if (digits >= kLimit)
                return std::nullopt;
            digits *= 10;
        }
        if (digits >= kLimit)
            return std::nullopt;
    }
    out.units_ = negative ? -digits : digits;
    return out;
}

bool ExactDecimal::Add(const ExactDecimal& other)
{
    Int128 sum;
    if (__builtin_add_overflow(units_, other.units_, &sum))
        return false;
    units_ = sum;
    return true;
}

std::string ExactDecimal::Text() const
{
    const bool negative = units_ < 0;
    // The magnitude, unsigned: the smallest value has none as a signed one.
    UInt128 v = negative ? -static_cast<UInt128>(units_) : static_cast<UInt128>(units_);
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    while (digits.size() <= static_cast<size_t>(kDecimals))
        digits += '0';
    std::reverse(digits.begin(), digits.end());
    std::string out = negative ? "-" : "";
    const size_t whole = digits.size() - kDecimals;
    out.append(digits, 0, whole);
    size_t last = digits.size();
    while (last > whole && digits[last - 1] == '0')
        --last;
    if (last > whole) {
        out += '.';
        out.append(digits, whole, last - whole);
    }
    return out;
}

}  // namespace vornicle::base
