#pragma once
// The .xlsx export: one list cell to one sheet cell, every cell text, with the
// export's formatting (see export_format.h).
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

// Most rows a sheet holds (header included).
constexpr int64_t kXlsxMaxRows = 1048576;

// Writes the list to the .xlsx file `path` (created or replaced) through
// libxlsxwriter in constant-memory mode, its temporary files in `tmpDir`
// (empty: the system's). Row 1 holds the header titles when `writeHeader` is
// true. The whole sheet carries the export's formatting through column
// styles (font, text format "@", alignment, thin black borders), so cells
// below or beside the data have it too without being written; the header's
// columns are 18 characters wide. Errors: NoColumns, TooManyRows (more than
// kXlsxMaxRows with the header), TooManyColumns, CellTooLong, CannotCreate /
// CannotWrite; nothing is written on an error found before writing.
WriteResult WriteXlsxWorkbook(const ReportList& list, const std::string& path, std::string_view headerTitles,
                              bool writeHeader, const std::string& tmpDir, const ExportProgressCallback& progress);

}  // namespace vornicle
