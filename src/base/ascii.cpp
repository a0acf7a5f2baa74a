/*
 * A lowered copy of a text and a case-blind equality test, both working byte by byte through
 * AsciiLower.
 */
#include "base/ascii.h"

namespace vornicle::base {

std::string AsciiLowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // Folding keeps the length, so texts of differing sizes never match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

}  // namespace vornicle::base
