#pragma once
// Money as the office writes it: decimal texts summed exactly, never through
// binary floating point ("0.1" three times is "0.3").
//
// | routine               | contract                                                         |
// |-----------------------|------------------------------------------------------------------|
// | ExactDecimal::Parse   | a decimal number: ASCII blanks around it, an optional sign,       |
// |                       | digits with an optional point ("12", "12.5", ".5", "5."), an      |
// |                       | optional exponent ("1.5E+3"); at least one digit. Nothing for     |
// |                       | any other text (empty, "abc", "1,5", "12元") and for a value with  |
// |                       | more than 18 decimal places or of 10^18 and more                  |
// | ExactDecimal::Add     | adds exactly; false, the sum unchanged, when the sum would leave   |
// |                       | ±1.7·10^20                                                         |
// | ExactDecimal::Text    | "-" for a negative value, the integer digits, and "." with the     |
// |                       | decimals only when there are any, without trailing zeros           |
// |                       | ("12.5", "15", "0", "-0.25")                                       |
#include <optional>
#include <string>
#include <string_view>

namespace vornicle::base {

// GCC's and Clang's 128-bit integers (__extension__: no pedantic warning).
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

class ExactDecimal {
public:
    ExactDecimal() = default;

    static std::optional<ExactDecimal> Parse(std::string_view text);
    bool Add(const ExactDecimal& other);
    std::string Text() const;

    bool operator==(const ExactDecimal& other) const { return units_ == other.units_; }
    bool operator<(const ExactDecimal& other) const { return units_ < other.units_; }

    // Units of 10^-18.
    static constexpr int kDecimals = 18;

private:
    Int128 units_ = 0;
};

}  // namespace vornicle::base
