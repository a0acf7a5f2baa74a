#pragma once
// Cell texts as an .xlsx sheet stores them: the XML character data of
// <t>…</t> (or of an attribute value), with Excel's own escapes for what XML
// 1.0 cannot hold, so that a reader gets back exactly the text written.
//
// | in the UTF-8 text                                 | written as                         |
// |---------------------------------------------------|------------------------------------|
// | & < >                                             | &amp; &lt; &gt;                    |
// | "  (attribute values only)                        | &quot;                             |
// | tab, line feed                                    | themselves (attributes: &#9; &#10;) |
// | other C0 controls (CR too: XML turns it into LF)  | _xHHHH_ (_x0001_, _x000D_)         |
// | U+FFFE, U+FFFF (not XML characters)               | _xFFFE_, _xFFFF_                   |
// | "_" that starts "_xHHHH_" (x or X, 4 hex digits)  | _x005F_ (so that it reads as "_")  |
// | invalid UTF-8                                     | U+FFFD, as base::Utf8ToUtf16 does: |
// |                                                   | one per overlong form or encoded   |
// |                                                   | surrogate, one per stray byte      |
// | anything else (CJK, 4-byte UTF-8 …)               | itself                             |
//
// Leading or trailing white space is kept only when the element says
// xml:space="preserve" (NeedsSpacePreserve).
#include <cstddef>
#include <string>
#include <string_view>

namespace vornicle::workbook {

// The most bytes one input byte becomes ("\x01" → "_x0001_").
inline constexpr size_t kMaxEscapedBytesPerByte = 7;

// Escapes the characters of `text` that start in [from, to) and writes them
// at `out`, which moves past them; returns where the next character starts
// (at or a little past `to`: a character is never split). `out` must have
// room for (to - from + 3) * kMaxEscapedBytesPerByte bytes.
size_t EscapeXlsxText(std::string_view text, size_t from, size_t to, char*& out, bool attribute);

// The whole text escaped (small texts: the styles, tests).
std::string EscapedXlsxText(std::string_view text, bool attribute = false);

// Whether the text begins or ends with white space (space, tab, CR, LF).
bool NeedsSpacePreserve(std::string_view text);

}  // namespace vornicle::workbook
