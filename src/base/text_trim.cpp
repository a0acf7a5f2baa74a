/*
 * Narrows a name's view by taking blanks off both ends, then one enclosing quote pair, so the
 * results point into the caller's text.
 */
#include "base/text_trim.h"

#include "base/ascii.h"

namespace vornicle::base {

std::string_view TrimAsciiSpace(std::string_view text)
{
    while (!text.empty() && IsAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view Unquoted(std::string_view text)
{
    // A lone quote character is kept, since its first and last byte are the same; "[]" gives an
    // empty view.
    if (text.size() >= 2 && ((text.front() == '[' && text.back() == ']') ||
                             (text.front() == '"' && text.back() == '"') ||
                             (text.front() == '`' && text.back() == '`')))
        return text.substr(1, text.size() - 2);
    return text;
}

std::string_view TrimAndUnquote(std::string_view text)
{
    return Unquoted(TrimAsciiSpace(text));
}

}  // namespace vornicle::base
