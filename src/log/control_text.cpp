/*
 * Escapes control characters in UTF-16 text. A first scan stops at the first control character,
 * and when there is none the input is returned as it is. Otherwise the clean prefix is copied at
 * once and the rest is walked unit by unit, each control replaced by a backslash escape.
 */
#include "log/control_text.h"

namespace vornicle {

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString EscapeControlCharacters(const QString& text)
{
    const char16_t* begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = begin + text.size();
    const char16_t* p = begin;
    while (p != end && !isControl(*p))
        ++p;
    if (p == end)
        return text;

    static constexpr char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + 16);
    out.append(QStringView(begin, p - begin));
    for (; p != end; ++p) {
        const char16_t c = *p;
        if (!isControl(c)) {
            out.append(QChar(c));
            continue;
        }
        out.append(QLatin1Char('\\'));
        if (c == u'\r') {
            out.append(QLatin1Char('r'));
        } else if (c == u'\n') {
            out.append(QLatin1Char('n'));
        } else if (c == u'\t') {
            out.append(QLatin1Char('t'));
        } else if (c <= 0x7f) {
            out.append(QLatin1Char('x'));
            // Only code units up to 0x7f reach this branch, so both nibbles index kHex: ESC, 0x1b,
            // becomes \x1b.
            out.append(QLatin1Char(kHex[c >> 4]));
            out.append(QLatin1Char(kHex[c & 0xf]));
        } else {
            out.append(QLatin1Char('u'));
            for (int shift = 12; shift >= 0; shift -= 4)
                out.append(QLatin1Char(kHex[(c >> shift) & 0xf]));
        }
    }
    return out;
}

}  // namespace vornicle
