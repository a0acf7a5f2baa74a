#pragma once
// Blanks and quotes around a name, as SQL texts and table names are given.
//
// | Function         | Contract                                                              |
// |------------------|-----------------------------------------------------------------------|
// | TrimAsciiSpace   | the text without the ASCII blanks (IsAsciiSpace) at either end        |
// | Unquoted         | one enclosing pair of [ ], " " or ` ` removed; else the text as given |
// | TrimAndUnquote   | Unquoted(TrimAsciiSpace(text)); blanks inside the quotes stay         |
//
// The results are views into the argument.
#include <string_view>

namespace vornicle::base {

std::string_view TrimAsciiSpace(std::string_view text);
std::string_view Unquoted(std::string_view text);
std::string_view TrimAndUnquote(std::string_view text);

}  // namespace vornicle::base
