/*
 * Exports a ReportList to an .xlsx workbook through libxlsxwriter in constant-memory mode, each
 * list cell becoming one text cell. WriteXlsxWorkbook checks the column map and the row and column
 * limits before anything is opened. It then opens a Book, adds one sheet and the two formats from
 * addCellFormat, styles every column of the sheet, and writes the header row and then the data
 * rows in ascending row order. Book owns the workbook handle, so every early return frees it
 * without writing; only the close at the end writes the file. failure turns libxlsxwriter error
 * codes into WriteError values, naming the row and column for an over-long cell.
 */
#include "exchange/xlsx_writer.h"

#include "exchange/column_map.h"
#include "exchange/export_format.h"
#include "lists/report_list.h"

#include <xlsxwriter.h>

#include <cerrno>

namespace vornicle {

namespace {

namespace wf = workbook_format;

// The text format "@" (built-in number format 49).
constexpr uint8_t kTextFormat = 49;

// Builds one of the two formats that every written cell and every column uses: centred both ways,
// thin black borders, the export font and the text number format. The header variant adds the
// header font colour and a solid fill. It returns null when the workbook cannot add a format,
// which the caller reports as out of memory.
lxw_format* addCellFormat(lxw_workbook* book, bool header)
{
    lxw_format* f = workbook_add_format(book);
    if (!f)
        return nullptr;
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, LXW_COLOR_BLACK);
    format_set_font_name(f, wf::kFontName);
    format_set_font_size(f, wf::kFontSize);
    format_set_num_format_index(f, kTextFormat);
    if (header) {
        format_set_font_color(f, wf::kHeaderFontColor);
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, wf::kHeaderFill);
    } else {
        format_set_font_color(f, LXW_COLOR_BLACK);  // 0 would mean "automatic" to libxlsxwriter
    }
    return f;
}

// Owns the workbook until it is closed; an unclosed workbook is freed without
// being written.
class Book {
public:
    Book(const std::string& path, const std::string& tmpDir)
    {
        // Constant-memory mode needs rows written in ascending order, which both write loops keep.
        // An empty tmpDir passes null, so libxlsxwriter uses the system's temporary directory.
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = tmpDir.empty() ? nullptr : const_cast<char*>(tmpDir.c_str());
        options.use_zip64 = LXW_TRUE;
        book_ = workbook_new_opt(path.c_str(), &options);
    }
    ~Book()
    {
        if (book_)
            lxw_workbook_free(book_);
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    lxw_workbook* get() const { return book_; }
    lxw_error close()
    {
        // The handle is cleared before workbook_close, which releases the workbook itself, so the
        // destructor never frees it a second time, whether the close succeeds or fails.
        lxw_workbook* b = book_;
        book_ = nullptr;
        return workbook_close(b);
    }

private:
    lxw_workbook* book_ = nullptr;
};

// A libxlsxwriter failure in the operator's words.
WriteError failure(lxw_error e, int64_t sheetRow, lxw_col_t column)
{
    // errno is read here, so callers clear it before the call that may fail; when it is still
    // zero, EIO is reported instead.
    switch (e) {
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
        return WriteError::of(WriteErrorKind::CellTooLong, "第" + std::to_string(sheetRow + 1) + "行第" +
                                                               std::to_string(column + 1) + "列");
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return WriteError::fromErrno(WriteErrorKind::CannotWrite, ENOMEM);
    case LXW_ERROR_CREATING_XLSX_FILE:
        return WriteError::fromErrno(WriteErrorKind::CannotCreate, errno != 0 ? errno : EIO);
    default:
        return WriteError::fromErrno(WriteErrorKind::CannotWrite, errno != 0 ? errno : EIO);
    }
}

}  // namespace

WriteResult WriteXlsxWorkbook(const ReportList& list, const std::string& path, std::string_view headerTitles,
                              bool writeHeader, const std::string& tmpDir, const ExportProgressCallback& progress)
{
    WriteResult result;
    ColumnMap map;
    BuildColumnMap(list, headerTitles, "|", map);
    if (map.empty()) {
        result.error = WriteError::of(WriteErrorKind::NoColumns);
        return result;
    }
    const std::vector<std::string> titles = SplitHeaderTitles(headerTitles);
    const int64_t rows = list.rowCount();
    const int64_t firstRow = writeHeader ? 1 : 0;
    if (rows + firstRow > kXlsxMaxRows) {
        result.error = WriteError::of(WriteErrorKind::TooManyRows,
                                      "xlsx工作表最多" + std::to_string(kXlsxMaxRows) + "行，列表有" +
                                          std::to_string(rows) + (writeHeader ? "行另加标题行" : "行"));
        return result;
    }
    if (map.size() > static_cast<size_t>(LXW_COL_MAX)) {
        result.error =
            WriteError::of(WriteErrorKind::TooManyColumns, "xlsx工作表最多" + std::to_string(LXW_COL_MAX) + "列");
        return result;
    }

    // Cleared so that a nonzero errno after workbook_new_opt can only come from the failed
    // creation.
    errno = 0;
    Book book(path, tmpDir);
    if (!book.get()) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotCreate, errno != 0 ? errno : EIO);
        return result;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), nullptr);
    lxw_format* headerFormat = addCellFormat(book.get(), true);
    lxw_format* bodyFormat = addCellFormat(book.get(), false);
    if (!sheet || !headerFormat || !bodyFormat) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotWrite, ENOMEM);
        return result;
    }
    worksheet_set_default_row(sheet, wf::kRowHeight, LXW_FALSE);

    // Every column carries the body format, so that every cell of the sheet,
    // written or not, has the font, the text format and the borders; the
    // header's columns are also 18 wide.
    // libxlsxwriter counts formatted columns into the sheet's dimension; the
    // dimension names the cells that hold data (a reader that trusts it
    // would otherwise pad every row to 16,384 cells), so it is kept as the
    // written cells make it.
    const auto columns = static_cast<lxw_col_t>(map.size());
    const lxw_col_t wide = writeHeader ? columns : 0;
    const lxw_col_t dimColMin = sheet->dim_colmin;
    const lxw_col_t dimColMax = sheet->dim_colmax;
    const lxw_row_t dimRowMin = sheet->dim_rowmin;
    const lxw_row_t dimRowMax = sheet->dim_rowmax;
    lxw_error e = LXW_NO_ERROR;
    // With 5 mapped columns and a header, columns 0 to 4 get width 18 and columns 5 to the last
    // get the default width; without a header, wide is 0 and the second call alone covers the
    // whole sheet.
    if (wide > 0)
        e = worksheet_set_column(sheet, 0, static_cast<lxw_col_t>(wide - 1), wf::kHeaderColumnWidth, bodyFormat);
    if (e == LXW_NO_ERROR && wide < LXW_COL_MAX)
        e = worksheet_set_column(sheet, wide, LXW_COL_MAX - 1, LXW_DEF_COL_WIDTH, bodyFormat);
    // The saved dimension is restored before the error check, so it is kept even when
    // worksheet_set_column fails.
    sheet->dim_colmin = dimColMin;
    sheet->dim_colmax = dimColMax;
    sheet->dim_rowmin = dimRowMin;
    sheet->dim_rowmax = dimRowMax;
    if (e != LXW_NO_ERROR) {
        result.error = failure(e, 0, 0);
        return result;
    }

    std::string text;
    if (writeHeader) {
        for (lxw_col_t c = 0; c < columns; ++c) {
            // An empty title is written as a blank cell so that it still carries the header fill
            // and borders.
            e = titles[c].empty() ? worksheet_write_blank(sheet, 0, c, headerFormat)
                                  : worksheet_write_string(sheet, 0, c, titles[c].c_str(), headerFormat);
            if (e != LXW_NO_ERROR) {
                result.error = failure(e, 0, c);
                return result;
            }
        }
    }

    ExportProgressReporter reporter(progress, rows);
    for (int64_t r = 0; r < rows; ++r) {
        reporter.row(r + 1);
        const auto sheetRow = static_cast<lxw_row_t>(r + firstRow);
        for (lxw_col_t c = 0; c < columns; ++c) {
            // A negative map entry has no list column behind it, so that cell is written blank
            // with the body format.
            const std::string_view cell = map[c] >= 0 ? list.cell(r, map[c]) : std::string_view();
            if (cell.empty()) {
                e = worksheet_write_blank(sheet, sheetRow, c, bodyFormat);
            } else {
                // Copied into a reused string because worksheet_write_string takes a
                // null-terminated string, and a string_view need not end in one.
                text.assign(cell);
                e = worksheet_write_string(sheet, sheetRow, c, text.c_str(), bodyFormat);
            }
            if (e != LXW_NO_ERROR) {
                result.error = failure(e, sheetRow, c);
                return result;
            }
        }
    }

    errno = 0;
    // Only this call writes the file; its errors carry no cell position, hence row 0 and column 0.
    e = book.close();
    if (e != LXW_NO_ERROR) {
        result.error = failure(e, 0, 0);
        return result;
    }
    result.columns = static_cast<int>(columns);
    return result;
}

}  // namespace vornicle
