#pragma once
// UTF-8 and UTF-16 conversions. Nothing invalid passes: a code point that
// is not a Unicode scalar value (a lone surrogate, past U+10FFFF) and an
// invalid UTF-8 sequence become U+FFFD.
//
// | call                        | gives                                                       |
// |-----------------------------|-------------------------------------------------------------|
// | AppendUtf8(out, cp)         | the UTF-8 bytes of cp appended ("\xEF\xBF\xBD" when invalid) |
// | EncodeUtf8(cp, out)         | the UTF-8 bytes of cp (a scalar value) written to out; their |
// |                             | count (1 to 4)                                              |
// | IsHighSurrogate(u)          | u is D800..DBFF                                             |
// | IsLowSurrogate(u)           | u is DC00..DFFF                                             |
// | CombineSurrogates(hi, lo)   | the code point of a valid pair                              |
// | Utf8ToUtf16(s, out)         | out replaced by the UTF-16 form of s; an overlong form or an |
// |                             | encoded surrogate gives one U+FFFD, a cut sequence or a     |
// |                             | stray byte one U+FFFD per byte                              |
// | Utf16LengthUpTo(s, limit)   | the length of Utf8ToUtf16(s) in units, counted no further   |
// |                             | than just past limit (then limit + 1); nothing is built     |
// | IsValidUtf8(s)              | s is well-formed UTF-8: no stray or cut byte, no overlong   |
// |                             | form, no encoded surrogate, nothing past U+10FFFF           |
// | Utf8Prefix(s, n)            | the first n code points of valid UTF-8 s (all of s when it  |
// |                             | has no more)                                                |
// | Utf8PrefixWithinUtf16(s, n) | the bytes of s's longest prefix whose UTF-16 form has at    |
// |                             | most n units: whole sequences only, so a character needing  |
// |                             | a surrogate pair is kept whole or left out                  |
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornicle::base {

void AppendUtf8(std::string& out, uint32_t codePoint);
int EncodeUtf8(uint32_t codePoint, char out[4]);

inline bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline uint32_t CombineSurrogates(uint32_t high, uint32_t low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

void Utf8ToUtf16(std::string_view utf8, std::u16string& out);

// The UTF-16 length of `utf8` as Utf8ToUtf16 converts it (invalid UTF-8
// counted as the U+FFFD units it becomes), counted no further than just past
// `limit`: the result is then limit + 1.
size_t Utf16LengthUpTo(std::string_view utf8, size_t limit);

bool IsValidUtf8(std::string_view utf8);
std::string_view Utf8Prefix(std::string_view validUtf8, size_t codePoints);
// The length in bytes of the longest prefix of `utf8` whose UTF-16 form (as
// Utf8ToUtf16 converts it) has at most `limit` units; the prefix ends
// between two sequences, never inside one or inside a surrogate pair.
size_t Utf8PrefixWithinUtf16(std::string_view utf8, size_t limit);

}  // namespace vornicle::base
