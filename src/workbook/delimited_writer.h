#pragma once
// The delimited text sheet: an optional title line, then one line per row
// holding, for each column, the cell text followed by the delimiter; every
// line ends with CR LF. No quoting, no byte-order mark. The text is written
// in GB18030 (the office's code page: GBK's bytes for every character GBK
// has, its four-byte codes for the rest) or, when asked, in UTF-8 as the
// cells hold it; replacedInvalid() counts the replacement characters written
// for invalid UTF-8 sequences in GB18030 (none for valid text: GB18030 writes every
// character).
//
// A row stays one line whatever its cells hold: a "|", CR or LF inside a cell
// (and the delimiter, when another one is used) is written as one blank each,
// so a program reading the file never sees a row split or its columns
// shifted. changedCells() counts the cells so changed.
//
// The title line is written as the caller gives it (`titleLine`, the titles
// with their delimiters as the operator typed them), not rebuilt from the
// titles: "a|b" and "a|b|" are the same two titles but different lines.
#include "workbook/sheet_writer.h"

#include <memory>
#include <string>
#include <string_view>

namespace vornicle::workbook {

enum class TextEncoding { Gb18030, Utf8 };

// A writer of `path` (created or truncated by begin). Errors: NoColumns
// (no file is opened), CannotCreate / CannotWrite with the system's reason.
std::unique_ptr<SheetWriter> makeDelimitedWriter(std::string path, std::string delimiter, std::string titleLine,
                                                 TextEncoding encoding = TextEncoding::Gb18030);

// Appends a cell to a line with "|", CR, LF and the delimiter each written as
// a blank; returns whether anything was replaced.
bool appendDelimitedCell(std::string& line, std::string_view cell, std::string_view delimiter);

}  // namespace vornicle::workbook
