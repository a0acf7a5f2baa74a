#pragma once
// The .xlsx sheet: one cell per title and row, every cell an inline text,
// with the sheet format. The writer streams: the workbook's small parts are
// written at begin, the sheet's XML is made row by row on the calling thread
// and handed in blocks of a fixed few to a second thread, which deflates it
// (ISA-L, level 1) into the zip file (zip_writer.h) as it comes. Memory is
// bounded whatever the rows hold (the blocks, the deflater, one cell's text
// escaped a slice at a time); no temporary file is used.
//
// The whole sheet carries the format through column styles (font, text
// format "@", alignment, thin black borders), so cells below or beside the
// data have it too without being written; the title row's columns are
// headerColumnWidth wide. The sheet's used range (its dimension) is the
// written cells: the titles' columns by the rows given to begin (with the
// title row). Texts are escaped as xlsx_text.h says: what XML cannot hold
// is written the way Excel reads it back, invalid UTF-8 as U+FFFD.
//
// Errors: NoColumns, TooManyRows (more than kXlsxMaxRows with the title row,
// or more rows than begin was told), TooManyColumns (more than 16,384),
// CannotCreate / CannotWrite; begin writes nothing when the limits refuse
// the sheet. A text over 32,767 UTF-16 units (a title too) is written cut to
// them and counted (sheet_writer.h). The
// file `path` is written in place from begin on (the export writes it under
// a temporary name and renames it when finish succeeds).
#include "workbook/sheet_writer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vornicle::workbook {

// Most rows a sheet holds (title row included).
constexpr int64_t kXlsxMaxRows = 1048576;

// A writer of the .xlsx file `path`.
std::unique_ptr<SheetWriter> makeXlsxWriter(std::string path, SheetFormat format);

}  // namespace vornicle::workbook
