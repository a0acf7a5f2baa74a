#pragma once
// Logged texts come from files and cells as well as from the program: a
// line break in a file name would forge a log line, an ESC would reach a
// terminal showing the log file. Every message is shown with its control
// characters escaped, in the list and in the file alike.
//
// | Character                              | Shown as                         |
// |----------------------------------------|----------------------------------|
// | CR (U+000D), LF (U+000A), TAB (U+0009) | \r, \n, \t                       |
// | other C0 controls, U+0000 to U+001F    | \x and two lower-case hex digits: NUL \x00, ESC \x1b |
// | DEL (U+007F)                           | \x7f                             |
// | C1 controls, U+0080 to U+009F          | \u and four hex digits: \u0085   |
// | line and paragraph separators          | \u2028, \u2029                   |
// | anything else, "\" included            | itself                           |
#include <QString>

namespace vornicle {

// The text with its control characters escaped; the text itself (shared, not
// copied) when it holds none.
QString EscapeControlCharacters(const QString& text);

}  // namespace vornicle
