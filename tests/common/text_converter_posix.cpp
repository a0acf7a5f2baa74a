// The tests' reference converter on POSIX: the C library's iconv.
#include "test_support.h"

#include <iconv.h>

namespace vornicle::test {

// iconv_open takes the target encoding first. cd_ keeps its result, which is (iconv_t)-1 when
// either name is unknown; ok() and the destructor test for that value.
TextConverter::TextConverter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}

TextConverter::~TextConverter()
{
    if (ok())
        iconv_close(static_cast<iconv_t>(cd_));
}

bool TextConverter::ok() const { return cd_ != reinterpret_cast<void*>(-1); }

std::optional<std::string> TextConverter::operator()(std::string_view text)
{
    if (!ok())
        return std::nullopt;
    // Room for four output bytes per input byte, plus 16. A conversion that needs more ends in
    // iconv's -1, and so in nullopt.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    // Resets the descriptor's shift state, so each call starts the same way whatever the previous
    // call left.
    iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
    // An invalid or unconvertible sequence anywhere refuses the whole text.
    if (iconv(static_cast<iconv_t>(cd_), &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace vornicle::test
