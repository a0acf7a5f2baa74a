/*
 * Turns UTF-8 text into the character data of an .xlsx cell or attribute value. A byte table picks
 * out the bytes that are copied as they are. Every other byte goes through a switch of XML
 * entities and Excel's _xHHHH_ escapes, or through a UTF-8 decode that copies valid sequences and
 * replaces invalid ones. EscapeXlsxText writes one range at a time into the caller's buffer, and
 * EscapedXlsxText wraps it for a whole string.
 */
#include "workbook/xlsx_text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vornicle::workbook {

namespace {

// Bytes copied as they are in either mode.
constexpr std::array<bool, 256> plainBytes()
{
    std::array<bool, 256> plain{};
    // 0x7F is included, so DEL is copied; bytes 0x80 and up take the UTF-8 path.
    for (int b = 0x20; b <= 0x7F; ++b)
        plain[static_cast<size_t>(b)] = true;
    for (char c : {'&', '<', '>', '"', '_'})
        plain[static_cast<unsigned char>(c)] = false;
    return plain;
}
constexpr std::array<bool, 256> kPlain = plainBytes();

char* put(char* out, std::string_view s)
{
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

// Writes the low 16 bits as four uppercase hex digits, high first: 0x0D gives "_x000D_".
char* putUnitEscape(char* out, uint32_t unit)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    *out++ = '_';
    *out++ = 'x';
    for (int shift = 12; shift >= 0; shift -= 4)
        *out++ = kHex[(unit >> shift) & 0xF];
    *out++ = '_';
    return out;
}

bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether "_xHHHH_" (or "_XHHHH_") starts at `at`.
bool escapeLookalikeAt(const unsigned char* s, size_t n, size_t at)
{
    // Looks ahead in the whole text, not only up to `to`, so a lookalike that straddles two slices
    // is still found; "_x41_" fails because its fifth byte is not a hex digit.
    return at + 6 < n && (s[at + 1] == 'x' || s[at + 1] == 'X') && isHex(s[at + 2]) && isHex(s[at + 3]) &&
           isHex(s[at + 4]) && isHex(s[at + 5]) && s[at + 6] == '_';
}

}  // namespace

size_t EscapeXlsxText(std::string_view text, size_t from, size_t to, char*& out, bool attribute)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (to > n)
        to = n;
    size_t i = from;
    char* o = out;
    // A sequence that starts before `to` is read whole, since cont also looks up to n. The
    // returned i can therefore pass `to` by up to 3 bytes.
    while (i < to) {
        const unsigned char b = s[i];
        if (kPlain[b]) {
            *o++ = static_cast<char>(b);
            ++i;
            continue;
        }
        if (b < 0x80) {
            switch (b) {
            case '&':
                o = put(o, "&amp;");
                break;
            case '<':
                o = put(o, "&lt;");
                break;
            case '>':
                o = put(o, "&gt;");
                break;
            case '"':
                o = attribute ? put(o, "&quot;") : put(o, "\"");
                break;
            case '_':
                // Only an underscore that would read back as an escape becomes _x005F_; every
                // other underscore stays as it is.
                o = escapeLookalikeAt(s, n, i) ? putUnitEscape(o, '_') : put(o, "_");
                break;
            case '\t':
                o = attribute ? put(o, "&#9;") : put(o, "\t");
                break;
            case '\n':
                o = attribute ? put(o, "&#10;") : put(o, "\n");
                break;
            default:  // the other C0 controls, CR among them
                // CR (0x0D) becomes "_x000D_": 7 bytes from one, the case that
                // kMaxEscapedBytesPerByte counts.
                o = putUnitEscape(o, b);
                break;
            }
            ++i;
            continue;
        }
        // UTF-8: a valid sequence is copied; the invalid forms become U+FFFD
        // the way base::Utf8ToUtf16 counts them.
        auto cont = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
        size_t len = 1;
        bool valid = false;
        uint32_t cp = 0;
        if ((b & 0xE0) == 0xC0 && cont(1)) {
            len = 2;
            cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            // An overlong form is invalid but keeps its length: C0 80 decodes to 0, fails cp >=
            // 0x80, and both bytes become one U+FFFD. A lead byte without enough continuations
            // keeps len 1, so it gives one U+FFFD per byte.
            valid = cp >= 0x80;
        } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            len = 3;
            cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            // ED A0 80 decodes to 0xD800, a surrogate, so its three bytes become a single U+FFFD.
            valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            len = 4;
            cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            valid = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (!valid)
            o = put(o, "\xEF\xBF\xBD");
        else if (cp == 0xFFFE || cp == 0xFFFF)
            o = putUnitEscape(o, cp);
        else
            o = put(o, std::string_view(text.data() + i, len));
        i += len;
    }
    out = o;
    return i;
}

std::string EscapedXlsxText(std::string_view text, bool attribute)
{
    // Reserves the bound that EscapeXlsxText asks for, then cuts the string back: for "\x01", 28
    // bytes are reserved and 7 are kept.
    std::string out((text.size() + 3) * kMaxEscapedBytesPerByte, '\0');
    char* end = out.data();
    EscapeXlsxText(text, 0, text.size(), end, attribute);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

bool NeedsSpacePreserve(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !text.empty() && (space(text.front()) || space(text.back()));
}

}  // namespace vornicle::workbook
