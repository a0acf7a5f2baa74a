/*
 * Writes an .xlsx sheet as a stream. begin checks the limits before anything is written, then
 * opens the zip, adds the book's small parts and opens the sheet part. Rows become XML on the
 * calling thread, in blocks taken from a ring; a second thread writes each submitted block into
 * the zip part and returns it. Calls go begin, row for each row, then finish, which hands over the
 * last block, closes the ring, joins the thread and only then ends the part and the zip. The
 * thread's errno waits in deflateError_ until an exchange fails.
 */
#include "workbook/xlsx_writer.h"

#include "workbook/chunk_ring.h"
#include "workbook/xlsx_book_parts.h"
#include "workbook/xlsx_text.h"
#include "workbook/zip_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

namespace vornicle::workbook {

namespace {

// The sheet's XML travels to the deflating thread in kChunks blocks of
// kChunkBytes; a cell's text is escaped kSliceBytes at a time, so that
// every piece written fits a block.
constexpr size_t kChunks = 4;
constexpr size_t kChunkBytes = size_t(1) << 20;
constexpr size_t kSliceBytes = size_t(16) << 10;
// Room reserved before a row head and before each cell's fixed tags; the column letters, row
// number, style and inline-string tags take well under it.
constexpr size_t kTagRoom = 256;

class XlsxWriter : public SheetWriter {
public:
    XlsxWriter(std::string path, SheetFormat format) : path_(std::move(path)), format_(std::move(format)) {}

    ~XlsxWriter() override { stopDeflating(); }

    WriteError begin(const std::vector<std::string>& titles, int64_t rows, bool writeTitles) override
    {
        if (titles.empty())
            return WriteError::of(WriteErrorKind::NoColumns);
        const int64_t firstRow = writeTitles ? 1 : 0;
        // With a title row, rows = 1048576 gives 1048577 and is refused; without a title row the
        // same count fits exactly.
        if (rows < 0 || rows + firstRow > kXlsxMaxRows)
            return WriteError::of(WriteErrorKind::TooManyRows, "xlsx工作表最多" + std::to_string(kXlsxMaxRows) +
                                                                   "行，列表有" + std::to_string(rows) +
                                                                   (writeTitles ? "行另加标题行" : "行"));
        if (titles.size() > static_cast<size_t>(kXlsxMaxColumns))
            return WriteError::of(WriteErrorKind::TooManyColumns,
                                  "xlsx工作表最多" + std::to_string(kXlsxMaxColumns) + "列");

        if (const int e = zip_.open(path_))
            return WriteError::fromErrno(WriteErrorKind::CannotCreate, e);
        for (const BookPart& part : XlsxBookParts(format_, std::time(nullptr)))
            if (const int e = zip_.addPart(part.name, part.xml))
                return WriteError::fromErrno(WriteErrorKind::CannotWrite, e);
        if (const int e = zip_.beginPart(kSheetPartName))
            return WriteError::fromErrno(WriteErrorKind::CannotWrite, e);

        columns_ = titles.size();
        // With a title row, rows = 10 gives lastRow_ 11: the titles are row 1 and the body is rows
        // 2 to 11.
        lastRow_ = rows + firstRow;
        for (size_t c = 0; c < columns_; ++c)
            cellStarts_.push_back("<c r=\"" + XlsxColumnName(static_cast<int>(c)));
        rowEnd_ = "\" ht=\"" + XlsxNumber(format_.rowHeight) + "\" customHeight=\"1\">";

        try {
            // std::thread reports a failed start as std::system_error, and its code is passed on
            // as the errno.
            deflating_ = std::thread([this] { deflate(); });
        } catch (const std::system_error& e) {
            return WriteError::fromErrno(WriteErrorKind::CannotWrite, e.code().value());
        }
        const int wide = writeTitles ? static_cast<int>(columns_) : 0;
        // Failures from here on go through writeFailure, which stops and joins the thread started
        // above.
        if (!startChunk() || !put(XlsxSheetHead(format_, static_cast<int>(columns_), lastRow_, wide)))
            return writeFailure();
        if (writeTitles) {
            std::vector<std::string_view> cells(titles.begin(), titles.end());
            if (!writeRow(cells, kHeaderStyle))
                return writeFailure();
        }
        return {};
    }

    WriteError row(std::span<const std::string_view> cells) override
    {
        // chunk_ is null after a failed block exchange or after finish, so nothing more is
        // written.
        if (!chunk_)
            return writeFailure();
        if (nextRow_ > lastRow_)
            return WriteError::of(WriteErrorKind::TooManyRows,
                                  "行数超过开始写入时给出的" + std::to_string(lastRow_) + "行");
        if (!writeRow(cells, kBodyStyle))
            return writeFailure();
        return {};
    }

    WriteError finish() override
    {
        if (!chunk_ || !put(XlsxSheetTail()))
            return writeFailure();
        // The last, partly filled block is submitted with the bytes actually used.
        chunk_->size = static_cast<size_t>(at_ - chunk_->data.get());
        ring_.submit(chunk_);
        chunk_ = nullptr;
        // Closing lets deflate drain the blocks already submitted and return. The part is ended
        // only after the join, because until then the thread writes to zip_.
        ring_.close();
        deflating_.join();
        if (const int e = deflateError_.load())
            return WriteError::fromErrno(WriteErrorKind::CannotWrite, e);
        int e = zip_.endPart();
        if (e == 0)
            e = zip_.finish();
        return e == 0 ? WriteError() : WriteError::fromErrno(WriteErrorKind::CannotWrite, e);
    }

private:
    // ---- the deflating thread ------------------------------------------

    void deflate()
    {
        while (Chunk* chunk = ring_.next()) {
            const int e = zip_.write(std::string_view(chunk->data.get(), chunk->size));
            ring_.release(chunk);
            if (e != 0) {
                // The errno is stored before the ring is stopped, so the calling thread finds it
                // in writeFailure once its own exchange fails.
                deflateError_.store(e);
                ring_.stop();
                return;
            }
        }
    }

    void stopDeflating()
    {
        // Acts only on a thread that is started and not yet joined; after finish, or on a second
        // call, it does nothing.
        if (deflating_.joinable()) {
            ring_.stop();
            deflating_.join();
        }
    }

    // The deflating thread's error, or a stopped exchange.
    WriteError writeFailure()
    {
        stopDeflating();
        const int e = deflateError_.load();
        // EIO covers an exchange that failed without any error from the thread.
        return WriteError::fromErrno(WriteErrorKind::CannotWrite, e != 0 ? e : EIO);
    }

    // ---- the sheet's XML, into the current block ------------------------

    bool startChunk()
    {
        chunk_ = ring_.acquire();
        if (!chunk_)
            return false;
        at_ = chunk_->data.get();
        end_ = at_ + chunk_->capacity;
        return true;
    }

    // Room for `bytes` more in the current block (a new block when it is short).
    bool room(size_t bytes)
    {
        // A short block is submitted as it is and a fresh one is taken, so the bytes reserved
        // always lie in one block.
        if (static_cast<size_t>(end_ - at_) >= bytes)
            return true;
        chunk_->size = static_cast<size_t>(at_ - chunk_->data.get());
        ring_.submit(chunk_);
        chunk_ = nullptr;
        return startChunk();
    }

    void append(std::string_view s)
    {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }

    bool put(std::string_view s)
    {
        while (!s.empty()) {
            // Pieces of half a block, so each piece fits an empty block whatever the current one
            // already holds.
            const size_t piece = std::min(s.size(), kChunkBytes / 2);
            if (!room(piece))
                return false;
            append(s.substr(0, piece));
            s.remove_prefix(piece);
        }
        return true;
    }

    bool writeRow(std::span<const std::string_view> cells, int style)
    {
        char number[24];
        // 24 chars hold any int64 (at most 20 with the sign).
        const auto r = std::to_chars(number, number + sizeof number, nextRow_++);
        const std::string_view rowNumber(number, static_cast<size_t>(r.ptr - number));
        // The leading quote closes the r attribute: "<c r=\"A", then "5", then this string gives
        // <c r="A5" s="2".
        const std::string_view cellStyle = style == kHeaderStyle ? "\" s=\"1\"" : "\" s=\"2\"";
        if (!room(kTagRoom + rowEnd_.size()))
            return false;
        append("<row r=\"");
        append(rowNumber);
        append(rowEnd_);
        for (size_t c = 0; c < columns_; ++c) {
            // A column without a value gets an empty cell that still carries the style; values
            // past columns_ are ignored.
            const std::string_view text = fitToCell(c < cells.size() ? cells[c] : std::string_view());
            if (!room(kTagRoom))
                return false;
            append(cellStarts_[c]);
            append(rowNumber);
            append(cellStyle);
            if (text.empty()) {
                append("/>");
                continue;
            }
            // Without xml:space="preserve", a reader drops the leading or trailing white space.
            append(NeedsSpacePreserve(text) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                            : " t=\"inlineStr\"><is><t>");
            for (size_t i = 0; i < text.size();) {
                const size_t slice = std::min(text.size() - i, kSliceBytes);
                // A 16 KiB slice needs at most (16384 + 3) * 7 = 114709 bytes, well under the 1
                // MiB kChunkBytes. The +3 covers a UTF-8 sequence that runs past the slice;
                // EscapeXlsxText returns where the next character starts, so i can land beyond i +
                // slice.
                if (!room((slice + 3) * kMaxEscapedBytesPerByte))
                    return false;
                i = EscapeXlsxText(text, i, i + slice, at_, false);
            }
            if (!room(kTagRoom))
                return false;
            append("</t></is></c>");
        }
        // "</row>" fits in the kTagRoom that the last cell reserved; begin refuses a sheet with no
        // columns, so there always is a last cell.
        append("</row>");
        return true;
    }

    std::string path_;
    SheetFormat format_;
    ZipWriter zip_;
    ChunkRing ring_{kChunks, kChunkBytes};
    std::thread deflating_;
    std::atomic<int> deflateError_{0};
    Chunk* chunk_ = nullptr;
    char* at_ = nullptr;
    char* end_ = nullptr;
    size_t columns_ = 0;
    int64_t nextRow_ = 1;  // sheet rows count from 1
    // The highest row number row() may still write; it is set by begin.
    int64_t lastRow_ = 0;
    std::vector<std::string> cellStarts_;  // "<c r=\"" and the column's letters
    std::string rowEnd_;                   // the row's attributes after its number
};

}  // namespace

std::unique_ptr<SheetWriter> makeXlsxWriter(std::string path, SheetFormat format)
{
    return std::make_unique<XlsxWriter>(std::move(path), std::move(format));
}

}  // namespace vornicle::workbook
