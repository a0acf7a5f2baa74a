#pragma once
// The .xlsx sheet: one cell per title and row, every cell text, with the
// sheet format, written through libxlsxwriter in constant-memory mode.
//
// The whole sheet carries the format through column styles (font, text
// format "@", alignment, thin black borders), so cells below or beside the
// data have it too without being written; the title row's columns are
// headerColumnWidth wide. Errors: NoColumns, TooManyRows (more than
// kXlsxMaxRows with the title row), TooManyColumns, CellTooLong, CannotCreate
// / CannotWrite; begin writes nothing when the limits refuse the sheet.
#include "workbook/sheet_writer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vornicle::workbook {

// Most rows a sheet holds (title row included).
constexpr int64_t kXlsxMaxRows = 1048576;

// A writer of the .xlsx file `path` (created or replaced at finish), its
// temporary files in `tmpDir` (empty: the system's).
std::unique_ptr<SheetWriter> makeXlsxWriter(std::string path, std::string tmpDir, SheetFormat format);

}  // namespace vornicle::workbook
