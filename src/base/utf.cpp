/*
 * Converts between code points, UTF-8 and UTF-16, turning anything invalid into U+FFFD.
 * Utf16LengthUpTo and Utf8PrefixWithinUtf16 share one walk that must cut and count exactly as
 * Utf8ToUtf16 does, so a change to how Utf8ToUtf16 splits or replaces bytes belongs in walkUtf16
 * too. Utf8Prefix counts lead bytes only, so it expects input that IsValidUtf8 accepts.
 */
#include "base/utf.h"

namespace vornicle::base {

void AppendUtf8(std::string& out, uint32_t cp)
{
    // Replaces surrogates and values past U+10FFFF first, so EncodeUtf8 gets only a scalar value.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    char bytes[4];
    out.append(bytes, static_cast<size_t>(EncodeUtf8(cp, bytes)));
}

// Picks the form by range. For example, U+4E2D is under 0x10000 and gives the three bytes E4 B8
// AD: its top four bits, then two six-bit groups, each under its prefix.
int EncodeUtf8(uint32_t cp, char out[4])
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void Utf8ToUtf16(std::string_view s, std::u16string& out)
{
    // Replaces out rather than appending; each pass takes one sequence of len bytes.
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // Defaults to one U+FFFD for one byte: a stray byte, a lead byte from F8 up, or a lead
        // byte whose continuation bytes are cut (E4 41 gives U+FFFD, then A).
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
        auto bits = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3Fu); };
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0 && cont(1)) {
            cp = ((b0 & 0x1Fu) << 6) | bits(1);
            len = 2;
            // An overlong form (C0 80 for NUL) still consumes its two bytes but gives one U+FFFD.
            if (cp < 0x80)
                cp = 0xFFFD;
        } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((b0 & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
        } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((b0 & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                cp = 0xFFFD;
        }
        i += len;
        // Above U+FFFF the value splits into a pair: U+1F600 less 0x10000 is 0xF600, giving D83D
        // then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
}

namespace {

struct Utf16Walk {
    size_t units;  // as Utf16LengthUpTo gives them
    size_t bytes;  // the longest prefix of whole sequences within the limit
};

// Walks utf8 sequence by sequence as Utf8ToUtf16 converts it, until the next
// sequence would take the count past limit.
Utf16Walk walkUtf16(std::string_view utf8, size_t limit)
{
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t units = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        auto cont = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
        size_t length = 1;  // a stray byte or a cut sequence's first byte: one U+FFFD
        size_t add = 1;
        if ((b & 0xE0) == 0xC0 && cont(1)) {
            length = 2;
        } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            length = 3;
        } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            // The first two bytes hold bits 12 to 20, enough to decide the range as Utf8ToUtf16's
            // full value does. Two- and three-byte forms always give one unit, valid or not.
            const uint32_t cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12);
            length = 4;
            if (cp >= 0x10000 && cp <= 0x10FFFF)
                add = 2;  // a surrogate pair (anything else is one U+FFFD)
        }
        // Stops before a sequence that does not fit. With limit 1, "a😀" returns units 2 and bytes
        // 1, so the pair is left out whole.
        if (units + add > limit)
            return {limit + 1, i};
        units += add;
        i += length;
    }
    return {units, n};
}

}  // namespace

size_t Utf16LengthUpTo(std::string_view utf8, size_t limit)
{
    return walkUtf16(utf8, limit).units;
}

size_t Utf8PrefixWithinUtf16(std::string_view utf8, size_t limit)
{
    return walkUtf16(utf8, limit).bytes;
}

bool IsValidUtf8(std::string_view utf8)
{
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        size_t length;
        uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            cp = b & 0x1Fu;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            cp = b & 0x0Fu;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            cp = b & 0x07u;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is invalid.
        if (n - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // Indexed by length, this is the smallest value each form may carry; E0 80 80 decodes to 0
        // and is rejected as overlong.
        static constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string_view Utf8Prefix(std::string_view validUtf8, size_t codePoints)
{
    size_t i = 0;
    // Each round takes one lead byte and its continuation bytes. "中a" with 1 gives the three bytes
    // of 中, and 0 gives an empty view.
    for (size_t seen = 0; i < validUtf8.size() && seen < codePoints; ++seen) {
        ++i;
        while (i < validUtf8.size() && (static_cast<unsigned char>(validUtf8[i]) & 0xC0) == 0x80)
            ++i;
    }
    return validUtf8.substr(0, i);
}

}  // namespace vornicle::base
