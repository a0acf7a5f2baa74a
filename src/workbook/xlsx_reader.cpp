#include "workbook/xlsx_reader.h"

#include "workbook/xlsx_package.h"
#include "workbook/xlsx_sheet.h"

namespace vornicle::workbook {

namespace {

using namespace xlsx;

// Limits against hostile packages.
constexpr uint64_t kMaxSheetBytes = uint64_t(4) << 30;        // uncompressed sheet XML
constexpr uint64_t kMaxSharedStringsXml = uint64_t(1) << 30;  // uncompressed sharedStrings.xml
constexpr uint64_t kMaxSmallPart = uint64_t(64) << 20;        // workbook, styles, relationships

class XlsxReader : public WorkbookReader {
public:
    XlsxReader(std::unique_ptr<XlsxZip> zip, const std::atomic<bool>* cancel) : zip_(std::move(zip))
    {
        cancel_ = cancel;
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
        sheet_ = std::make_unique<SheetHandler>(sst_, std::move(dateXf), wb.date1904);
        return stream_.begin(*zip_, sheetPart, kMaxSheetBytes, *sheet_, error, cancel_, true);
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
            if (!sheet_->ready.empty()) {
                ReadyRow& front = sheet_->ready.front();
                ++rowsRead_;
                if (front.row > rowsRead_) {
                    for (auto& c : cells)
                        c.clear();
                } else {
                    cells = std::move(front.cells);
                    sheet_->ready.pop_front();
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
            const bool pumped = stream_.pump(done_, error);
            formulasWithoutResult_ = sheet_->formulasWithoutResult;
            if (!pumped) {
                ended_ = true;
                return false;
            }
            if (done_)
                sheet_->finish();
        }
    }

    double progress() const override { return ended_ ? 1.0 : stream_.progress(); }

private:
    std::unique_ptr<XlsxZip> zip_;
    SharedStrings sst_;
    std::unique_ptr<SheetHandler> sheet_;
    XmlPart stream_;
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
