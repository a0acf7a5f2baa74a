#pragma once
// The .xls sheet: a BIFF8 workbook in a compound file, one cell per title and
// row, every cell text, with the sheet format.
//
// The whole sheet carries the format: the default font is the format's, and
// every column's default cell format (COLINFO) has the text format "@", the
// alignment and the thin black borders, so cells below or beside the data
// have it without being written; the title row's columns are
// headerColumnWidth wide (18 is stored as 18.71, as the .xlsx stores it).
// The rows are kept in memory (cells as shared-string indexes) and the file
// is written by finish. Errors: NoColumns, TooManyRows, TooManyColumns,
// CannotCreate / CannotWrite. Nothing is written on an error found before
// finish. A text over 32,767 UTF-16 units (a title too) is written cut to
// them and counted (sheet_writer.h).
#include "workbook/sheet_writer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vornicle::workbook {

// Most rows and columns a BIFF8 sheet holds (title row included).
constexpr int64_t kXlsMaxRows = 65536;
constexpr int kXlsMaxColumns = 256;

// A writer of the .xls file `path` (created or replaced at finish).
std::unique_ptr<SheetWriter> makeXlsWriter(std::string path, SheetFormat format);

}  // namespace vornicle::workbook
