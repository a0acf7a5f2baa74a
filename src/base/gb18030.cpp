#include "base/gb18030.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vornicle::base {

namespace {

// One range of the BMP's four-byte codes: from firstCodePoint on, code point
// firstCodePoint + k has the linear number linear + k.
struct FourByteRange {
    uint16_t firstCodePoint;
    uint32_t linear;
};
// A code point past U+FFFF that has a two-byte code (six ideographs that
// took the codes of private-use characters).
struct SupplementaryTwoByte {
    uint32_t codePoint;
    uint16_t code;
};

#include "gb18030_tables.inc"

// The supplementary planes start at 90 30 81 30, linear number 189000.
constexpr uint32_t kSupplementaryLinear = 189000;

char* putFourByte(uint32_t linear, char* out)
{
    out[3] = static_cast<char>(0x30 + linear % 10);
    linear /= 10;
    out[2] = static_cast<char>(0x81 + linear % 126);
    linear /= 126;
    out[1] = static_cast<char>(0x30 + linear % 10);
    out[0] = static_cast<char>(0x81 + linear / 10);
    return out + 4;
}

char* putTwoByte(uint16_t code, char* out)
{
    out[0] = static_cast<char>(code >> 8);
    out[1] = static_cast<char>(code & 0xFF);
    return out + 2;
}

// Any code point from U+0080 up, a scalar value.
inline char* putNonAscii(uint32_t cp, char* out)
{
    if (cp <= 0xFFFF) {
        const uint16_t code = kTwoByteBlocks[kTwoByteBlockOf[cp >> 8]][cp & 0xFF];
        if (code != 0)
            return putTwoByte(code, out);
        const FourByteRange* range =
            std::upper_bound(std::begin(kFourByteRanges), std::end(kFourByteRanges), cp,
                             [](uint32_t c, const FourByteRange& r) { return c < r.firstCodePoint; }) -
            1;
        return putFourByte(range->linear + (cp - range->firstCodePoint), out);
    }
    if (cp >= std::begin(kSupplementaryTwoByte)->codePoint && cp <= (std::end(kSupplementaryTwoByte) - 1)->codePoint)
        for (const SupplementaryTwoByte& s : kSupplementaryTwoByte)
            if (s.codePoint == cp)
                return putTwoByte(s.code, out);
    return putFourByte(kSupplementaryLinear + (cp - 0x10000), out);
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

int EncodeGb18030(uint32_t cp, char out[4])
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    return static_cast<int>(putNonAscii(cp, out) - out);
}

char* EncodeGb18030(std::string_view s, char* out, size_t& replaced)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* const end = p + s.size();
    while (p < end) {
        // ASCII eight bytes at a time: a word is copied whole and the
        // position moves past its ASCII bytes (out has room for the rest).
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            std::memcpy(out, p, 8);
            const uint64_t high = word & 0x8080808080808080ull;
            if (high == 0) {
                p += 8;
                out += 8;
                continue;
            }
            const int ascii = (std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                            : std::countl_zero(high)) / 8;
            p += ascii;
            out += ascii;
            break;
        }
        if (p == end)
            break;
        const unsigned char b0 = *p;
        if (b0 < 0x80) {
            *out++ = static_cast<char>(b0);
            ++p;
            continue;
        }
        // The common case, a Chinese character: three
        // bytes to a two-byte code (a code point below U+0800 here is an
        // overlong form, left to the full reading below).
        if ((b0 & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const uint32_t cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            const uint16_t code = cp >= 0x800 ? kTwoByteBlocks[kTwoByteBlockOf[cp >> 8]][cp & 0xFF] : 0;
            if (code != 0) {  // never for a surrogate
                out = putTwoByte(code, out);
                p += 3;
                continue;
            }
        }
        // As Utf8ToUtf16 reads it: an overlong form, an encoded surrogate or
        // a code point past U+10FFFF is one U+FFFD; a cut sequence or a
        // stray byte one U+FFFD per byte.
        const size_t left = static_cast<size_t>(end - p);
        auto cont = [&](size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
        uint32_t cp = kReplacement;
        size_t len = 1;
        if ((b0 & 0xE0) == 0xC0 && cont(1)) {
            cp = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            len = 2;
            if (cp < 0x80)
                cp = kReplacement;
        } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = kReplacement;
        } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                cp = kReplacement;
        }
        if (cp == kReplacement && !(len == 3 && b0 == 0xEF && p[1] == 0xBF && p[2] == 0xBD))
            ++replaced;
        p += len;
        out = putNonAscii(cp, out);
    }
    return out;
}

size_t AppendGb18030(std::string& out, std::string_view utf8)
{
    const size_t start = out.size();
    out.resize(start + kGb18030MaxGrowth * utf8.size());
    size_t replaced = 0;
    char* const end = EncodeGb18030(utf8, out.data() + start, replaced);
    out.resize(static_cast<size_t>(end - out.data()));
    return replaced;
}

}  // namespace vornicle::base
