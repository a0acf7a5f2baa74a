#include "workbook/xlsx_reader.h"

#include "workbook/xlsx_package.h"
#include "workbook/xlsx_sheet.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace vornicle::workbook {

namespace {

using namespace xlsx;

// Limits against hostile packages.
constexpr uint64_t kMaxSheetBytes = uint64_t(4) << 30;        // uncompressed sheet XML
constexpr uint64_t kMaxSharedStringsXml = uint64_t(1) << 30;  // uncompressed sharedStrings.xml
constexpr uint64_t kMaxSmallPart = uint64_t(64) << 20;        // workbook, styles, relationships

// The rows the scan of one chunk of the sheet completed, handed from the
// scanning thread to the reading one.
struct ScannedChunk {
    std::vector<ScannedRow> rows;
    double progress = 0;
    int64_t formulasWithoutResult = 0;
    bool last = false;  // the sheet ended, or the scan failed
    // The scan failed in this chunk: its rows, and the row it was in, are
    // not handed out (a reader that scans on one thread gives none of them),
    // but their text still counts, as it came before the failure.
    ReadError error;
    ScannedRow failedRow;
};

class XlsxReader : public WorkbookReader {
public:
    XlsxReader(std::unique_ptr<XlsxZip> zip, const std::atomic<bool>* cancel) : zip_(std::move(zip))
    {
        cancel_ = cancel;
    }

    ~XlsxReader() override
    {
        if (scanner_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            scanner_.join();
        }
    }

    bool start(ReadError& error)
    {
        // The workbook part, from the package relationships (or its usual name).
        std::string workbookPart = "xl/workbook.xml";
        if (zip_->has("_rels/.rels")) {
            RelsHandler rels("");
            if (!parseWholePart(*zip_, "_rels/.rels", kMaxSmallPart, rels, error, cancel_))
                return false;
            if (const Relationship* r = rels.byType("/officeDocument"))
                workbookPart = r->target;
        }
        if (!zip_->has(workbookPart)) {
            error = zip_->has("[content_types].xml") ? ReadError::damaged("缺少工作簿部分（workbook.xml）")
                                                     : ReadError::of(ReadErrorKind::NotWorkbook);
            return false;
        }
        WorkbookHandler wb;
        if (!parseWholePart(*zip_, workbookPart, kMaxSmallPart, wb, error, cancel_))
            return false;
        RelsHandler wbRels(workbookPart);
        const std::string wbRelsPart = relsPartOf(workbookPart);
        if (zip_->has(wbRelsPart) && !parseWholePart(*zip_, wbRelsPart, kMaxSmallPart, wbRels, error, cancel_))
            return false;

        // The first worksheet in workbook order (chart and macro sheets skipped).
        std::string sheetPart;
        for (const auto& id : wb.sheetIds) {
            const Relationship* r = wbRels.byId(id);
            if (r && endsWith(r->type, "/worksheet")) {
                sheetPart = r->target;
                break;
            }
        }
        if (sheetPart.empty()) {
            error = ReadError::damaged("工作簿中没有工作表");
            return false;
        }
        if (!zip_->has(sheetPart)) {
            error = ReadError::damaged("缺少工作表" + sheetPart);
            return false;
        }

        // Which cell formats show dates.
        std::vector<uint8_t> dateXf;
        if (const Relationship* r = wbRels.byType("/styles"); r && zip_->has(r->target)) {
            StylesHandler styles;
            if (!parseWholePart(*zip_, r->target, kMaxSmallPart, styles, error, cancel_))
                return false;
            dateXf.reserve(styles.xfFormats.size());
            for (int id : styles.xfFormats) {
                bool isDate = id < 164 && isBuiltinDateFormat(id);
                if (auto it = styles.customFormats.find(id); it != styles.customFormats.end())
                    isDate = it->second;
                dateXf.push_back(isDate ? 1 : 0);
            }
        }

        if (const Relationship* r = wbRels.byType("/sharedStrings"); r && zip_->has(r->target)) {
            SharedStringsHandler h(sst_);
            if (!parseWholePart(*zip_, r->target, kMaxSharedStringsXml, h, error, cancel_))
                return false;
            sst_.shrink();
        }

        if (cancelled()) {
            error = ReadError::of(ReadErrorKind::Cancelled);
            return false;
        }
        date1904_ = wb.date1904;
        sheet_ = std::make_unique<SheetHandler>(sst_, std::move(dateXf), wb.date1904);
        if (!stream_.begin(*zip_, sheetPart, kMaxSheetBytes, *sheet_, error, cancel_, true))
            return false;
        // The sheet is scanned on a thread of its own (next to the one
        // inflating it), while this one makes the cell texts and hands the
        // rows out.
        scanner_ = std::thread([this] { scan(); });
        return true;
    }

    bool nextRow(WorkbookRow& cells, ReadError& error) override
    {
        if (ended_)
            return false;
        for (;;) {
            if (cancelled()) {
                error = ReadError::of(ReadErrorKind::Cancelled);
                ended_ = true;
                return false;
            }
            if (next_ < chunk_.rows.size()) {
                ScannedRow& front = chunk_.rows[next_];
                ++rowsRead_;
                if (front.row > rowsRead_) {
                    for (auto& c : cells)
                        c.clear();
                } else {
                    cells.swap(front.cells);  // the caller's strings come back to be reused
                    ++next_;
                }
                return true;
            }
            if (done_) {
                if (rowsRead_ == 0) {  // an empty sheet reads as one empty row
                    for (auto& c : cells)
                        c.clear();
                    rowsRead_ = 1;
                    return true;
                }
                ended_ = true;
                return false;
            }
            if (!takeChunk(error)) {
                ended_ = true;
                return false;
            }
        }
    }

    double progress() const override { return ended_ ? 1.0 : progress_; }

private:
    static constexpr size_t kChunksAhead = 4;

    // The scanning thread: one chunk of the sheet at a time, its rows queued
    // (at most kChunksAhead chunks ahead of the reader).
    void scan()
    {
        for (bool last = false; !last;) {
            ScannedChunk chunk;
            bool done = false;
            bool pumped = false;
            try {
                sheet_->rows.swap(spareRows());
                pumped = stream_.pump(done, chunk.error);
                if (pumped && done)
                    sheet_->finish();
                chunk.rows.swap(sheet_->rows);
                if (!pumped)
                    chunk.failedRow = sheet_->currentRow();
            } catch (const std::bad_alloc&) {
                pumped = false;
                chunk.error = ReadError::system(ENOMEM);
            }
            last = chunk.last = !pumped || done;
            chunk.progress = stream_.progress();
            chunk.formulasWithoutResult = sheet_->formulasWithoutResult;
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || queue_.size() < kChunksAhead; });
            if (stop_)
                return;
            queue_.push_back(std::move(chunk));
            lock.unlock();
            changed_.notify_all();
        }
    }

    // An emptied row list handed back by the reader (its memory is reused:
    // the scanning thread fills it again), or a new one.
    std::vector<ScannedRow>& spareRows()
    {
        scanning_.clear();
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            scanning_.swap(spare_.back());
            spare_.pop_back();
        }
        return scanning_;
    }

    // The next chunk's rows, with their texts made; false with error set
    // when the scan failed in it or its text is too much.
    bool takeChunk(ReadError& error)
    {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty(); });
            chunk_.rows.clear();
            if (spare_.size() < kChunksAhead + 2)
                spare_.push_back(std::move(chunk_.rows));
            chunk_ = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        next_ = 0;
        formulasWithoutResult_ = chunk_.formulasWithoutResult;
        for (ScannedRow& r : chunk_.rows) {
            if (!finishRow(r, sst_, date1904_, textBytes_)) {
                error = ReadError::tooLarge(textLimitDetail());
                return false;
            }
        }
        if (chunk_.error) {
            if (!finishRow(chunk_.failedRow, sst_, date1904_, textBytes_))
                error = ReadError::tooLarge(textLimitDetail());
            else
                error = chunk_.error;
            return false;
        }
        progress_ = chunk_.progress;
        done_ = chunk_.last;
        return true;
    }

    std::unique_ptr<XlsxZip> zip_;
    SharedStrings sst_;
    bool date1904_ = false;
    std::unique_ptr<SheetHandler> sheet_;  // the scanning thread's
    XmlPart stream_;                       // the scanning thread's

    std::thread scanner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ScannedChunk> queue_;
    std::vector<std::vector<ScannedRow>> spare_;  // emptied row lists for the scanning thread
    bool stop_ = false;
    std::vector<ScannedRow> scanning_;  // the scanning thread's

    ScannedChunk chunk_;  // the rows being handed out
    size_t next_ = 0;
    uint64_t textBytes_ = 0;
    double progress_ = 0;
    int64_t rowsRead_ = 0;  // the 1-based number of the last row returned
    bool done_ = false;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<WorkbookReader> openXlsx(std::unique_ptr<XlsxZip> zip, ReadError& error,
                                         const std::atomic<bool>* cancel)
{
    auto reader = std::make_unique<XlsxReader>(std::move(zip), cancel);
    if (!reader->start(error))
        return nullptr;
    return reader;
}

}  // namespace vornicle::workbook
