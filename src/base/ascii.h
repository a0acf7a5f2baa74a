#pragma once
// ASCII letters, whatever the locale: the comparisons of names (columns,
// tables, SQL words) that the database also makes without regard to ASCII
// case, and the blanks around them. Bytes from 0x80 up (the parts of UTF-8
// characters) are never letters or blanks here, so a name in Chinese compares
// byte for byte.
//
// | Function                  | Contract                                                     |
// |---------------------------|--------------------------------------------------------------|
// | AsciiLower, AsciiUpper    | 'A'..'Z' ↔ 'a'..'z'; every other byte unchanged              |
// | AsciiLowered              | the text with AsciiLower applied to each byte                |
// | EqualIgnoringAsciiCase    | same length and the same bytes after AsciiLower              |
// | IsAsciiSpace              | ' ', '\t', '\n', '\v', '\f', '\r'                            |
#include <string>
#include <string_view>

namespace vornicle::base {

constexpr char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool IsAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string AsciiLowered(std::string_view text);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace vornicle::base
