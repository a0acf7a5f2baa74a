#include "workbook/xlsx_writer.h"

#include <xlsxwriter.h>

#include <cerrno>

namespace vornicle::workbook {

namespace {

// The text format "@" (built-in number format 49).
constexpr uint8_t kTextFormat = 49;

lxw_format* addCellFormat(lxw_workbook* book, const SheetFormat& sheet, bool header)
{
    lxw_format* f = workbook_add_format(book);
    if (!f)
        return nullptr;
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, LXW_COLOR_BLACK);
    format_set_font_name(f, sheet.fontName.c_str());
    format_set_font_size(f, sheet.fontSize);
    format_set_num_format_index(f, kTextFormat);
    if (header) {
        format_set_font_color(f, sheet.headerFontColor);
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, sheet.headerFill);
    } else {
        // 0 would mean "automatic" to libxlsxwriter; black is written as such.
        format_set_font_color(f, sheet.fontColor == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : sheet.fontColor);
    }
    return f;
}

// Owns the workbook until it is closed; an unclosed workbook is freed without
// being written.
class Book {
public:
    Book(const std::string& path, const std::string& tmpDir)
    {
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

class XlsxWriter : public SheetWriter {
public:
    XlsxWriter(std::string path, std::string tmpDir, SheetFormat format)
        : path_(std::move(path)), tmpDir_(std::move(tmpDir)), format_(std::move(format))
    {
    }

    WriteError begin(const std::vector<std::string>& titles, int64_t rows, bool writeTitles) override
    {
        if (titles.empty())
            return WriteError::of(WriteErrorKind::NoColumns);
        const int64_t firstRow = writeTitles ? 1 : 0;
        if (rows + firstRow > kXlsxMaxRows)
            return WriteError::of(WriteErrorKind::TooManyRows, "xlsx工作表最多" + std::to_string(kXlsxMaxRows) +
                                                                   "行，列表有" + std::to_string(rows) +
                                                                   (writeTitles ? "行另加标题行" : "行"));
        if (titles.size() > static_cast<size_t>(LXW_COL_MAX))
            return WriteError::of(WriteErrorKind::TooManyColumns,
                                  "xlsx工作表最多" + std::to_string(LXW_COL_MAX) + "列");

        errno = 0;
        book_ = std::make_unique<Book>(path_, tmpDir_);
        if (!book_->get())
            return WriteError::fromErrno(WriteErrorKind::CannotCreate, errno != 0 ? errno : EIO);
        sheet_ = workbook_add_worksheet(book_->get(), nullptr);
        headerFormat_ = addCellFormat(book_->get(), format_, true);
        bodyFormat_ = addCellFormat(book_->get(), format_, false);
        if (!sheet_ || !headerFormat_ || !bodyFormat_)
            return WriteError::fromErrno(WriteErrorKind::CannotWrite, ENOMEM);
        worksheet_set_default_row(sheet_, format_.rowHeight, LXW_FALSE);
        columns_ = static_cast<lxw_col_t>(titles.size());
        if (const lxw_error e = formatColumns(writeTitles ? columns_ : 0); e != LXW_NO_ERROR)
            return failure(e, 0, 0);
        if (writeTitles) {
            for (lxw_col_t c = 0; c < columns_; ++c) {
                const lxw_error e = titles[c].empty()
                                        ? worksheet_write_blank(sheet_, 0, c, headerFormat_)
                                        : worksheet_write_string(sheet_, 0, c, titles[c].c_str(), headerFormat_);
                if (e != LXW_NO_ERROR)
                    return failure(e, 0, c);
            }
            nextRow_ = 1;
        }
        return {};
    }

    WriteError row(std::span<const std::string_view> cells) override
    {
        const lxw_row_t sheetRow = nextRow_++;
        for (lxw_col_t c = 0; c < columns_; ++c) {
            const std::string_view cell = c < cells.size() ? cells[c] : std::string_view();
            lxw_error e;
            if (cell.empty()) {
                e = worksheet_write_blank(sheet_, sheetRow, c, bodyFormat_);
            } else {
                text_.assign(cell);
                e = worksheet_write_string(sheet_, sheetRow, c, text_.c_str(), bodyFormat_);
            }
            if (e != LXW_NO_ERROR)
                return failure(e, sheetRow, c);
        }
        return {};
    }

    WriteError finish() override
    {
        errno = 0;
        const lxw_error e = book_->close();
        return e == LXW_NO_ERROR ? WriteError() : failure(e, 0, 0);
    }

private:
    // Every column carries the body format, so that every cell of the sheet,
    // written or not, has the font, the text format and the borders; the
    // first `wide` columns (the titles') are also headerColumnWidth wide.
    // libxlsxwriter counts formatted columns into the sheet's dimension; the
    // dimension names the cells that hold data (a reader that trusts it
    // would otherwise pad every row to 16,384 cells), so it is kept as the
    // written cells make it.
    lxw_error formatColumns(lxw_col_t wide)
    {
        const lxw_col_t dimColMin = sheet_->dim_colmin;
        const lxw_col_t dimColMax = sheet_->dim_colmax;
        const lxw_row_t dimRowMin = sheet_->dim_rowmin;
        const lxw_row_t dimRowMax = sheet_->dim_rowmax;
        lxw_error e = LXW_NO_ERROR;
        if (wide > 0)
            e = worksheet_set_column(sheet_, 0, static_cast<lxw_col_t>(wide - 1), format_.headerColumnWidth,
                                     bodyFormat_);
        if (e == LXW_NO_ERROR && wide < LXW_COL_MAX)
            e = worksheet_set_column(sheet_, wide, LXW_COL_MAX - 1, LXW_DEF_COL_WIDTH, bodyFormat_);
        sheet_->dim_colmin = dimColMin;
        sheet_->dim_colmax = dimColMax;
        sheet_->dim_rowmin = dimRowMin;
        sheet_->dim_rowmax = dimRowMax;
        return e;
    }

    std::string path_;
    std::string tmpDir_;
    SheetFormat format_;
    std::unique_ptr<Book> book_;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* headerFormat_ = nullptr;
    lxw_format* bodyFormat_ = nullptr;
    lxw_col_t columns_ = 0;
    lxw_row_t nextRow_ = 0;
    std::string text_;
};

}  // namespace

std::unique_ptr<SheetWriter> makeXlsxWriter(std::string path, std::string tmpDir, SheetFormat format)
{
    return std::make_unique<XlsxWriter>(std::move(path), std::move(tmpDir), std::move(format));
}

}  // namespace vornicle::workbook
