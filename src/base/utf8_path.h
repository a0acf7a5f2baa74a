#pragma once
// std::filesystem paths from and to the program's texts, which are UTF-8 on
// every system. A path made from a narrow string, or read back with
// string(), uses the system's 8-bit encoding: UTF-8 on Linux, but the ANSI
// code page on Windows, where a Chinese folder name would not survive it.
// These two go through char8_t, which is UTF-8 everywhere.
//
// | call           | gives                                           |
// |----------------|-------------------------------------------------|
// | Utf8Path(text) | the path whose name is the UTF-8 text           |
// | Utf8Text(path) | the path's name as UTF-8, separators as stored  |
#include <filesystem>
#include <string>
#include <string_view>

namespace vornicle::base {

inline std::filesystem::path Utf8Path(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8Text(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vornicle::base
