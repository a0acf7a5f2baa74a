#pragma once
// UTF-8 to GB18030, the code page of the office's Chinese programs: GBK's
// two-byte code for every character GBK has (ASCII as one byte), and
// GB18030's four-byte code for every other code point, so no character is
// lost. Table-driven: the two-byte codes and the BMP's four-byte ranges are
// generated at build time from the C library's converter
// (gb18030_tables_gen.cpp); code points past U+FFFF are arithmetic.
//
// | call                          | gives                                                      |
// |-------------------------------|------------------------------------------------------------|
// | EncodeGb18030(cp, out)        | the GB18030 bytes of cp (a scalar value) written to out;    |
// |                               | their count (1, 2 or 4)                                     |
// | EncodeGb18030(utf8, out, bad) | the GB18030 form of utf8 written from out (room for         |
// |                               | kGb18030MaxGrowth × utf8.size() bytes); the end written.    |
// |                               | Invalid UTF-8 (read as Utf8ToUtf16 reads it) is written as  |
// |                               | U+FFFD's code, one for each replacement, counted in bad     |
// | AppendGb18030(out, utf8)      | the same, appended to a string; the count of replacements   |
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornicle::base {

// The most GB18030 bytes one byte of UTF-8 becomes (a stray byte becomes
// the four bytes of U+FFFD).
inline constexpr size_t kGb18030MaxGrowth = 4;

int EncodeGb18030(uint32_t codePoint, char out[4]);
char* EncodeGb18030(std::string_view utf8, char* out, size_t& replaced);
size_t AppendGb18030(std::string& out, std::string_view utf8);

}  // namespace vornicle::base
