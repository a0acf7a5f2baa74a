/*
 * Writes a list as delimited text. Rows are built in one buffer owned by BlockWriter, which hands
 * them to an unbuffered FILE in blocks of about 1 MiB. AppendDelimitedCell keeps each row on one
 * line. WriteDelimitedFile maps the columns before opening the file, so a NoColumns error leaves
 * no file behind.
 */
#include "exchange/delimited_writer.h"

#include "exchange/column_map.h"
#include "lists/report_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vornicle {

namespace {

constexpr size_t kBlockBytes = size_t(1) << 20;

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

// Collects lines and writes them in large blocks.
class BlockWriter {
public:
    // The extra 4096 bytes let the row that crosses the threshold usually fit without a
    // reallocation.
    explicit BlockWriter(std::FILE* file) : file_(file) { buffer_.reserve(kBlockBytes + 4096); }

    std::string& buffer() { return buffer_; }

    // A write happens only once the threshold is reached, so a block can exceed kBlockBytes by
    // part of its last row.
    bool flushIfFull() { return buffer_.size() >= kBlockBytes ? flush() : true; }

    bool flush()
    {
        if (buffer_.empty())
            return true;
        const size_t size = buffer_.size();
        const size_t written = std::fwrite(buffer_.data(), 1, size, file_);
        // The buffer is cleared even after a short write; the failure is only in the return value,
        // which stops the caller's loop.
        buffer_.clear();
        return written == size;
    }

private:
    std::FILE* file_;
    std::string buffer_;
};

}  // namespace

bool AppendDelimitedCell(std::string& line, std::string_view cell, std::string_view delimiter)
{
    // Fast path: nothing to replace in almost every cell.
    const bool plainDelimiter = delimiter.empty() || delimiter == "|";
    // With "|" or an empty delimiter, only "|", CR and LF need checking.
    if (cell.find_first_of("|\r\n") == std::string_view::npos &&
        (plainDelimiter || cell.find(delimiter) == std::string_view::npos)) {
        line.append(cell);
        return false;
    }
    const size_t start = line.size();
    line.append(cell);
    // Only the bytes appended from `start` are scanned, so text already on the line is never
    // altered.
    for (size_t i = start; i < line.size(); ++i) {
        char& c = line[i];
        if (c == '|' || c == '\r' || c == '\n')
            c = ' ';
    }
    if (!plainDelimiter) {
        // Each occurrence becomes as many blanks as the delimiter has bytes, keeping the length:
        // with delimiter ",," the cell "a,,b" becomes "a  b".
        for (size_t at = line.find(delimiter, start); at != std::string::npos;
             at = line.find(delimiter, at + delimiter.size()))
            line.replace(at, delimiter.size(), delimiter.size(), ' ');
    }
    return true;
}

WriteResult WriteDelimitedFile(const ReportList& list, const std::string& path, std::string_view headerTitles,
                               std::string_view delimiter, bool writeHeader, const ExportProgressCallback& progress)
{
    WriteResult result;
    const int64_t rows = list.rowCount();
    ColumnMap map;
    const std::string header = BuildColumnMap(list, headerTitles, delimiter, map);
    // The map is empty only when the header text holds no titles.
    if (map.empty()) {
        result.error = WriteError::of(WriteErrorKind::NoColumns);
        return result;
    }

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotCreate, errno);
        return result;
    }
    // The FILE buffer is turned off because BlockWriter already gathers the output into large
    // blocks.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    BlockWriter out(file.get());
    std::string& line = out.buffer();
    if (writeHeader) {
        line.append(header);
        line.append("\r\n");
    }
    ExportProgressReporter reporter(progress, rows);
    bool ok = true;
    for (int64_t r = 0; r < rows && ok; ++r) {
        // An unmatched title (-1) writes no text but still writes its delimiter, so later columns
        // stay aligned; every cell, the last included, is followed by the delimiter.
        for (int32_t column : map) {
            if (column >= 0 && AppendDelimitedCell(line, list.cell(r, column), delimiter))
                ++result.changedCells;
            line.append(delimiter);
        }
        line.append("\r\n");
        reporter.row(r + 1);
        ok = out.flushIfFull();
    }
    ok = ok && out.flush();
    // errno is taken right after the failed write, before fclose can overwrite it.
    int failure = ok ? 0 : errno;
    // The pointer is released so FileCloser does not close the file a second time and fclose's
    // result can be checked; a failed close counts as a write error.
    std::FILE* f = file.release();
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotWrite, failure);
        return result;
    }
    result.columns = static_cast<int>(map.size());
    return result;
}

}  // namespace vornicle
