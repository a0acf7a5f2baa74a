// The tests' reference converter on Windows: the system's code pages
// (GB18030 is 54936, GBK 936), through UTF-16 and refusing what a code page
// has no character for.
#include "test_support.h"

#include <windows.h>

#include <cstring>

namespace vornicle::test {

namespace {

// Maps the few encoding names the tests use to code pages. Any other name gives 0, which the
// constructor reads as unknown.
UINT codePageOf(const char* name)
{
    if (std::strcmp(name, "UTF-8") == 0)
        return CP_UTF8;
    if (std::strcmp(name, "GB18030") == 0)
        return 54936;
    if (std::strcmp(name, "GBK") == 0 || std::strcmp(name, "CP936") == 0)
        return 936;
    if (std::strcmp(name, "CP1252") == 0)
        return 1252;
    return 0;
}

struct CodePages {
    UINT from;
    UINT to;
};

}  // namespace

// Both names must map to a code page. Otherwise cd_ holds the -1 marker that ok() and the
// destructor test, and no CodePages is allocated.
TextConverter::TextConverter(const char* from, const char* to)
    : cd_(codePageOf(from) && codePageOf(to) ? new CodePages {codePageOf(from), codePageOf(to)}
                                             : reinterpret_cast<void*>(-1))
{
}

TextConverter::~TextConverter()
{
    if (ok())
        delete static_cast<CodePages*>(cd_);
}

bool TextConverter::ok() const { return cd_ != reinterpret_cast<void*>(-1); }

std::optional<std::string> TextConverter::operator()(std::string_view text)
{
    if (!ok())
        return std::nullopt;
    // Returns early on an empty input, because the sizing call below returns 0 for an empty input
    // and that would be read as a failure.
    if (text.empty())
        return std::string();
    const CodePages pages = *static_cast<CodePages*>(cd_);
    const int n = static_cast<int>(text.size());
    // This first call only measures. Because of MB_ERR_INVALID_CHARS, any byte sequence that is
    // invalid in the source page makes it return 0, which refuses the text.
    const int wide = MultiByteToWideChar(pages.from, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (wide <= 0)
        return std::nullopt;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(pages.from, MB_ERR_INVALID_CHARS, text.data(), n, w.data(), wide);
    // UTF-8 and GB18030 take no default character: every character has a code.
    const bool total = pages.to == CP_UTF8 || pages.to == 54936;
    BOOL lost = FALSE;
    // WC_ERR_INVALID_CHARS is passed only for UTF-8, so an unpaired surrogate fails there instead
    // of being replaced.
    const DWORD flags = pages.to == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    // The UTF-8 and GB18030 pages take no used-default pointer, so null is passed for them. For
    // the other pages, lost reports whether any character fell back to the default character, and
    // that refuses the text.
    const int bytes = WideCharToMultiByte(pages.to, flags, w.data(), wide, nullptr, 0, nullptr, total ? nullptr : &lost);
    if (bytes <= 0 || lost)
        return std::nullopt;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(pages.to, flags, w.data(), wide, out.data(), bytes, nullptr, total ? nullptr : &lost);
    return out;
}

}  // namespace vornicle::test
