#pragma once
// Writing one sheet: the one interface of the delimited text, .xlsx and .xls
// writers. The caller says which columns the sheet has (their titles) and how
// many rows follow, then hands over the rows, then finishes:
//
//   auto writer = makeXlsxWriter(path, format);
//   WriteError e = writer->begin(titles, rows, /*writeTitles=*/true);
//   for (each row) if (!e.failed()) e = writer->row(cells);   // one string_view per title
//   if (!e.failed()) e = writer->finish();
//
// | call    | does                                                         | errors                          |
// |---------|--------------------------------------------------------------|---------------------------------|
// | begin   | checks the sheet's limits against the titles and row count, | NoColumns (no titles),          |
// |         | opens the file, writes the titles as row 1 when asked        | TooManyRows, TooManyColumns,    |
// |         |                                                              | CannotCreate                    |
// | row     | writes one row: cell i under title i; missing cells empty,  | CannotWrite                     |
// |         | cells past the titles ignored                                |                                 |
// | finish  | completes the file and closes it                             | CannotWrite                     |
//
// After an error the writer is done: the file may be missing or incomplete
// and the caller removes it. Rows are counted by the caller (progress); the
// writers never see where the rows come from. The workbook writers carry the
// SheetFormat over the whole sheet (written cells or not); the delimited
// text has no formatting.
//
// A workbook cell holds at most kMaxCellUnits UTF-16 units. The workbook
// writers write a longer text's first kMaxCellUnits units (CellPrefix) and
// count the cell in cutCells(); the delimited text writes every text whole.
#include "workbook/write_error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle::workbook {

// The look of a written workbook sheet: every cell is text ("@"), centred
// both ways, in a thin black border, in the font; the title row on the
// header fill with the header font colour, its columns headerColumnWidth
// characters wide; every row rowHeight points high. Colours are 0xRRGGBB;
// the .xls writer uses the nearest colour of its standard palette.
struct SheetFormat {
    std::string fontName;
    double fontSize = 11;
    uint32_t fontColor = 0x000000;
    uint32_t headerFill = 0x008000;
    uint32_t headerFontColor = 0xFFFFFF;
    double headerColumnWidth = 18;
    double rowHeight = 20;
};

// A column `chars` characters wide as a spreadsheet stores its width, in
// 1/256 of a character (the digit of the default font, Calibri 11: 7
// pixels): the width in whole pixels, with the cell's 5 pixels of padding
// (below one character the padding shrinks with it: 12 pixels a
// character), truncated to the unit. 18 gives 4790 (18.7109375), 8.43 (the
// default width) 2340 (9.140625).
constexpr int StoredWidthUnits(double chars)
{
    const bool narrow = chars < 1;
    const double exact = chars * (narrow ? 12 : 7) + 0.5;
    int pixels = static_cast<int>(exact);
    if (pixels > exact)
        --pixels;  // rounded down, below 0 too
    if (!narrow)
        pixels += 5;
    const int units = pixels * 256;
    return units >= 0 ? units / 7 : -((-units + 6) / 7);
}
inline constexpr double kDefaultColumnWidth = 8.43;
static_assert(StoredWidthUnits(18) == 4790 && StoredWidthUnits(kDefaultColumnWidth) == 2340);
static_assert(StoredWidthUnits(0.5) == 219 && StoredWidthUnits(0) == 0);

// The most UTF-16 units a cell of an .xlsx or .xls sheet holds.
inline constexpr size_t kMaxCellUnits = 32767;

// The part of `text` a workbook cell holds: all of it, or the longest prefix
// of at most kMaxCellUnits UTF-16 units (a surrogate pair kept whole or left
// out).
std::string_view CellPrefix(std::string_view text);

class SheetWriter {
public:
    virtual ~SheetWriter() = default;

    virtual WriteError begin(const std::vector<std::string>& titles, int64_t rows, bool writeTitles) = 0;
    virtual WriteError row(std::span<const std::string_view> cells) = 0;
    virtual WriteError finish() = 0;

    // Cells whose text was changed to fit the format (the delimited text's
    // "|", CR, LF and delimiter written as blanks); 0 for the workbooks.
    long long changedCells() const { return changedCells_; }
    // Workbook cells written as their first kMaxCellUnits units; 0 for the
    // delimited text.
    long long cutCells() const { return cutCells_; }
    // Invalid UTF-8 sequences written as the replacement character (the
    // delimited text in GB18030); 0 for the workbooks.
    long long replacedInvalid() const { return replacedInvalid_; }

protected:
    // The text a workbook cell gets, counting a cut one.
    std::string_view fitToCell(std::string_view text)
    {
        const std::string_view kept = CellPrefix(text);
        if (kept.size() < text.size())
            ++cutCells_;
        return kept;
    }

    long long changedCells_ = 0;
    long long cutCells_ = 0;
    long long replacedInvalid_ = 0;
};

}  // namespace vornicle::workbook
