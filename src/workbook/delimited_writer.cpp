/*
 * Writes a sheet as delimited text, one line per row, optionally in GB18030. DelimitedWriter
 * builds each row directly in BlockWriter's buffer: every cell goes through appendDelimitedCell
 * and is followed by the delimiter, and the line ends with CR LF. BlockWriter holds the UTF-8 text
 * until it reaches kBlockBytes, then encodes it if asked and writes it with a single fwrite. begin
 * must run first, because it opens the file and creates the BlockWriter that row and finish use.
 * finish writes what is left and closes the file, and any failed write closes the file and reports
 * the saved errno.
 */
#include "workbook/delimited_writer.h"

#include "base/gb18030.h"
#include "base/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vornicle::workbook {

namespace {

// The threshold is checked only after a whole row has been appended, so a block can pass it by one
// row and a line is never split between two blocks.
constexpr size_t kBlockBytes = size_t(1) << 20;

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

// Collects lines (UTF-8) and writes them in large blocks, in the encoding.
// A block holds whole lines, so no character is split between two.
class BlockWriter {
public:
    BlockWriter(std::FILE* file, TextEncoding encoding) : file_(file), encoding_(encoding)
    {
        // The extra 4096 bytes leave room for the row that crosses the threshold, so most blocks
        // never regrow the string; a longer row still grows it.
        buffer_.reserve(kBlockBytes + 4096);
    }

    std::string& buffer() { return buffer_; }

    // Below the threshold nothing is written and the call counts as a success.
    bool flushIfFull() { return buffer_.size() >= kBlockBytes ? flush() : true; }

    bool flush()
    {
        if (buffer_.empty())
            return true;
        const char* bytes = buffer_.data();
        size_t size = buffer_.size();
        if (encoding_ == TextEncoding::Gb18030) {
            // The encoded buffer is sized for the worst case of every UTF-8 byte growing by
            // kGb18030MaxGrowth. It is reallocated only when a block needs more room than before
            // and is reused by later flushes.
            const size_t room = base::kGb18030MaxGrowth * size;
            if (room > encodedRoom_) {
                encoded_ = std::make_unique<char[]>(room);
                encodedRoom_ = room;
            }
            bytes = encoded_.get();
            // The encoder returns its end pointer, so the distance from the start is the encoded
            // length; replaced_ is handed to it and later read back by replaced().
            size = static_cast<size_t>(base::EncodeGb18030(buffer_, encoded_.get(), replaced_) - bytes);
        }
        const size_t written = std::fwrite(bytes, 1, size, file_);
        // The buffer is cleared even after a short write; the false return is what tells the
        // caller.
        buffer_.clear();
        return written == size;
    }

    long long replaced() const { return static_cast<long long>(replaced_); }

private:
    std::FILE* file_;
    TextEncoding encoding_;
    std::string buffer_;
    std::unique_ptr<char[]> encoded_;
    size_t encodedRoom_ = 0;
    size_t replaced_ = 0;
};

// Whether a cell holds "|", CR or LF (a plain loop: find_first_of looks up
// each byte in the set with a call of its own).
bool hasBarOrLineBreak(std::string_view cell)
{
    for (const char c : cell)
        if (c == '|' || c == '\n' || c == '\r')
            return true;
    return false;
}

}  // namespace

// Cleaning happens in place on the appended part only (from start), so earlier cells of the line
// stay as they are. With delimiter "," the cell "a,b|c" becomes "a b c" and the call returns true.
bool appendDelimitedCell(std::string& line, std::string_view cell, std::string_view delimiter)
{
    // Fast path: nothing to replace in almost every cell.
    const bool plainDelimiter = delimiter.empty() || delimiter == "|";
    // The bar, CR and LF are always checked; the delimiter is searched for only when it is neither
    // empty nor "|", because the first loop already blanks bars.
    if (!hasBarOrLineBreak(cell) &&
        (plainDelimiter || cell.find(delimiter) == std::string_view::npos)) {
        line.append(cell);
        return false;
    }
    const size_t start = line.size();
    line.append(cell);
    for (size_t i = start; i < line.size(); ++i) {
        char& c = line[i];
        if (c == '|' || c == '\r' || c == '\n')
            c = ' ';
    }
    if (!plainDelimiter) {
        // The next search starts after the blanks just written, so a delimiter that contains a
        // blank cannot match its own replacement again.
        for (size_t at = line.find(delimiter, start); at != std::string::npos;
             at = line.find(delimiter, at + delimiter.size()))
            line.replace(at, delimiter.size(), delimiter.size(), ' ');
    }
    return true;
}

namespace {

class DelimitedWriter : public SheetWriter {
public:
    DelimitedWriter(std::string path, std::string delimiter, std::string titleLine, TextEncoding encoding)
        : path_(std::move(path)), delimiter_(std::move(delimiter)), titleLine_(std::move(titleLine)),
          encoding_(encoding)
    {
    }

    WriteError begin(const std::vector<std::string>& titles, int64_t, bool writeTitles) override
    {
        if (titles.empty())
            return WriteError::of(WriteErrorKind::NoColumns);
        columns_ = titles.size();
        // The file is created or truncated only after the column check, so NoColumns leaves no
        // file behind.
        file_.reset(base::OpenStream(path_, "wb"));
        if (!file_)
            return WriteError::fromErrno(WriteErrorKind::CannotCreate, errno);
        // setvbuf must come before any I/O on the stream. The stream is unbuffered because
        // BlockWriter already batches the output, so each block goes straight to the file.
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
        out_ = std::make_unique<BlockWriter>(file_.get(), encoding_);
        if (writeTitles) {
            out_->buffer().append(titleLine_);
            out_->buffer().append("\r\n");
        }
        return {};
    }

    WriteError row(std::span<const std::string_view> cells) override
    {
        std::string& line = out_->buffer();
        // Exactly columns_ cells are written: missing ones stay empty but still get their
        // delimiter, and extra ones are dropped. With 3 columns, cells {"a"} and "|", the line is
        // "a|||" CR LF.
        for (size_t c = 0; c < columns_; ++c) {
            if (c < cells.size() && appendDelimitedCell(line, cells[c], delimiter_))
                ++changedCells_;
            line.append(delimiter_);
        }
        line.append("\r\n");
        return out_->flushIfFull() ? WriteError() : closeAfterFailure();
    }

    WriteError finish() override
    {
        if (!out_->flush())
            return closeAfterFailure();
        // The count is read only after the last flush, so it covers every block.
        replacedInvalid_ = out_->replaced();
        // release() hands the stream to fclose so that the FileCloser deleter does not close it a
        // second time.
        if (std::fclose(file_.release()) != 0)
            return WriteError::fromErrno(WriteErrorKind::CannotWrite, errno);
        return {};
    }

private:
    WriteError closeAfterFailure()
    {
        // errno is saved first, because closing the file can overwrite it.
        const int failure = errno;
        file_.reset();
        return WriteError::fromErrno(WriteErrorKind::CannotWrite, failure);
    }

    std::string path_;
    std::string delimiter_;
    std::string titleLine_;
    TextEncoding encoding_;
    size_t columns_ = 0;
    // If the writer is dropped without finish, the deleter closes the file.
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<BlockWriter> out_;
};

}  // namespace

std::unique_ptr<SheetWriter> makeDelimitedWriter(std::string path, std::string delimiter, std::string titleLine,
                                                 TextEncoding encoding)
{
    return std::make_unique<DelimitedWriter>(std::move(path), std::move(delimiter), std::move(titleLine), encoding);
}

}  // namespace vornicle::workbook
