#pragma once
// The delimited text export: an optional header line, then one line per list
// row holding, for each column-map entry, the cell text followed by the
// delimiter; every line ends with CR LF. No quoting, UTF-8, no byte-order mark.
//
// A row stays one line whatever its cells hold: a "|", CR or LF inside a cell
// (and the delimiter, when another one is used) is written as one blank each,
// so a program reading the file never sees a row split or its columns
// shifted. The result counts the cells so changed.
#include "exchange/export_progress.h"
#include "workbook/write_error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vornicle {

using workbook::WriteError;
using workbook::WriteErrorKind;
using workbook::WriteResult;

class ReportList;

// Writes the list to `path` (created or truncated). The result holds the
// number of column-map entries and the cells changed to keep rows on one line.
// Errors: NoColumns when the header titles text has no titles (no file is
// opened), CannotCreate / CannotWrite with the system's reason (the file may
// then be incomplete).
WriteResult WriteDelimitedFile(const ReportList& list, const std::string& path, std::string_view headerTitles,
                               std::string_view delimiter, bool writeHeader, const ExportProgressCallback& progress);

// Appends a cell to a line with "|", CR, LF and the delimiter each written as
// a blank; returns whether anything was replaced.
bool AppendDelimitedCell(std::string& line, std::string_view cell, std::string_view delimiter);

}  // namespace vornicle
