#pragma once
// The XML of a one-sheet .xlsx workbook around its sheet data, for the .xlsx
// writer: the package's fixed parts and the sheet's head and tail.
//
// | part                          | holds                                                       |
// |-------------------------------|-------------------------------------------------------------|
// | [Content_Types].xml, rels     | the package: workbook, one sheet, styles, document props    |
// | docProps/app.xml, core.xml    | one sheet "Sheet1"; created and modified at `now` (UTC)     |
// | xl/workbook.xml (+ its rels)  | the sheet "Sheet1"                                          |
// | xl/styles.xml                 | cell formats: 0 the default (Calibri 11, which sets the     |
// |                               | width unit), kHeaderStyle and kBodyStyle: the SheetFormat's |
// |                               | font, text "@" (49), centred both ways, thin black borders; |
// |                               | the header's on the header fill in the header font colour   |
// | sheet head                    | the used range, every row rowHeight high, every column in   |
// |                               | kBodyStyle, the title row's columns headerColumnWidth wide  |
//
// Widths are stored as Excel does (StoredWidthUnits, sheet_writer.h):
// characters of Calibri 11's digit (7 pixels) plus 5 pixels of padding, in
// 1/256 of a digit.
#include "workbook/sheet_writer.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vornicle::workbook {

inline constexpr int kHeaderStyle = 1;
inline constexpr int kBodyStyle = 2;
// The columns a sheet has.
inline constexpr int kXlsxMaxColumns = 16384;
inline constexpr const char* kSheetPartName = "xl/worksheets/sheet1.xml";

struct BookPart {
    const char* name;
    std::string xml;
};

// Every part but the sheet, in the order they are written.
std::vector<BookPart> XlsxBookParts(const SheetFormat& format, std::time_t now);

// A column's letters: 0 → "A", 25 → "Z", 26 → "AA", 16383 → "XFD".
std::string XlsxColumnName(int column);

// The stored width of a column `characters` wide, in characters
// (StoredWidthUnits / 256: 18 → 18.7109375).
double XlsxStoredWidth(double characters);

// The sheet up to its first row: the used range A1 to (columns, rows) (A1
// when the sheet is empty), the row height, the columns' style and widths
// (the first `wideColumns` headerColumnWidth wide).
std::string XlsxSheetHead(const SheetFormat& format, int columns, int64_t rows, int wideColumns);

// The sheet after its last row.
std::string XlsxSheetTail();

// A number as the XML attributes write it: shortest form ("20", "18.7109375").
std::string XlsxNumber(double value);

}  // namespace vornicle::workbook
