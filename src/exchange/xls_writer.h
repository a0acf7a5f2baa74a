#pragma once
// The .xls export: a BIFF8 workbook in a compound file, one list cell to one
// sheet cell, every cell text, with the export's formatting.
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

// Most rows and columns a BIFF8 sheet holds (header included).
constexpr int64_t kXlsMaxRows = 65536;
constexpr int kXlsMaxColumns = 256;

// Writes the list to the .xls file `path` (created or replaced). Row 1 holds
// the header titles when `writeHeader` is true. The whole sheet carries the
// export's formatting: the default font is the export's, and every column's
// default cell format (COLINFO) has the text format "@", the alignment and
// the thin black borders, so cells below or beside the data have it without
// being written; the header's columns are 18 characters wide (stored as
// 18.71, as the .xlsx stores it). Errors: NoColumns, TooManyRows,
// TooManyColumns, CellTooLong (over 32,767 characters), CannotCreate /
// CannotWrite. Nothing is written on an error found before writing.
WriteResult WriteXlsWorkbook(const ReportList& list, const std::string& path, std::string_view headerTitles,
                             bool writeHeader, const ExportProgressCallback& progress);

}  // namespace vornicle
