#include "exchange/workbook_import.h"

#include "core/operator_interface.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "store/record_store.h"
#include "workbook/sheet_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

namespace vornicle {

const char* const kWorkbookFilter = "excel文件(*.xlsx)|*.xlsx|excel文件(*.xls)|*.xls";

namespace {

constexpr size_t kBatchRows = 4096;
constexpr int kBatchMilliseconds = 50;

void removeTabs(std::string& s)
{
    s.erase(std::remove(s.begin(), s.end(), '\t'), s.end());
}

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QString OverlongCellsText(qint64 cells)
{
    return QStringLiteral("有%1个单元格超过32767个字符（工作簿单元格的上限），已完整读入；导出为xls或xlsx时只写入前32767个字符")
        .arg(cells);
}

// --- worker ----------------------------------------------------------------

WorkbookReadWorker::WorkbookReadWorker(const QString& path, const std::atomic<bool>* cancel,
                                       std::atomic<int>* inFlight)
    : path_(path), cancel_(cancel), inFlight_(inFlight)
{
}

void WorkbookReadWorker::handOver(WorkbookRowBatch batch, double progress)
{
    while (inFlight_->load() >= kMaxBatchesInFlight && !(cancel_ && cancel_->load()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++*inFlight_;
    emit rowsRead(std::move(batch), progress);
}

void WorkbookReadWorker::run()
{
    workbook::ReadError error;
    auto reader = workbook::WorkbookReader::open(path_.toStdString(), error, cancel_);
    if (!reader) {
        emit finished(error, 0, 0);
        return;
    }
    auto batch = std::make_shared<std::vector<workbook::WorkbookRow>>();
    batch->reserve(kBatchRows);
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    workbook::WorkbookRow row;
    while (reader->nextRow(row, error)) {
        batch->push_back(std::move(row));
        if (batch->size() >= kBatchRows || sinceBatch.elapsed() >= kBatchMilliseconds) {
            handOver(batch, reader->progress());
            batch = std::make_shared<std::vector<workbook::WorkbookRow>>();
            batch->reserve(kBatchRows);
            sinceBatch.restart();
        }
    }
    if (!batch->empty())
        handOver(batch, 1.0);
    emit finished(error, reader->formulasWithoutResult(), reader->recordsCutShort());
}

// --- import ----------------------------------------------------------------

WorkbookImport::WorkbookImport(Workspace& ws, ImportTarget target, std::function<bool()> saveList, QObject* parent)
    : QObject(parent), ws_(ws), target_(target), saveList_(std::move(saveList))
{
}

WorkbookImport::~WorkbookImport()
{
    if (thread_) {
        cancelFlag_ = true;
        thread_->quit();
        thread_->wait();
    }
}

void WorkbookImport::begin(const QString& path)
{
    path_ = path;
    cancelled_ = false;
    succeeded_ = false;
    saved_ = false;
    formulasWithoutResult_ = 0;
    overlongCells_ = 0;
    recordsCutShort_ = 0;
    cancelFlag_ = false;
    ws_.ui.setImportPath(target_ == ImportTarget::Consumption, QDir::toNativeSeparators(path));
}

void WorkbookImport::clearTarget()
{
    ReportList& list = target_ == ImportTarget::Consumption ? ws_.consumptionList : ws_.personnelList;
    list.clear();
    // The list holds the file's rows from now on, not stored ones.
    if (target_ == ImportTarget::Consumption) {
        ws_.consumptionView = ConsumptionView::WholeTable;
        ws_.consumptionFromStore = false;
        ws_.storedChangedSinceImport = false;
    } else {
        ws_.personnelFromStore = false;
        ws_.personnelImportSaved = false;
    }
}

void WorkbookImport::start()
{
    clearTarget();
    FileDialogRequest request;
    request.save = false;
    request.directory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/');
    request.filter = QString::fromUtf8(kWorkbookFilter);
    const auto chosen = ws_.ui.chooseFile(request);
    if (!chosen) {
        // The list was emptied: the path box names no file either.
        ws_.ui.setImportPath(target_ == ImportTarget::Consumption, {});
        emit importFinished();
        return;
    }
    launch(chosen->path);
}

bool WorkbookImport::runSynchronously(const QString& path)
{
    clearTarget();
    QEventLoop loop;
    connect(this, &WorkbookImport::importFinished, &loop, &QEventLoop::quit);
    launch(path);
    if (running())
        loop.exec();
    return succeeded_ && (target_ == ImportTarget::Personnel || saved_);
}

void WorkbookImport::launch(const QString& path)
{
    begin(path);
    ws_.ui.beginBusy();
    ws_.ui.openImportProgress([this] { cancel(); });

    thread_ = new QThread(this);
    batchesInFlight_ = 0;
    auto* worker = new WorkbookReadWorker(path_, &cancelFlag_, &batchesInFlight_);
    worker->moveToThread(thread_);
    connect(thread_, &QThread::started, worker, &WorkbookReadWorker::run);
    connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &WorkbookReadWorker::rowsRead, this, &WorkbookImport::onRows, Qt::QueuedConnection);
    connect(
        worker, &WorkbookReadWorker::finished, this,
        [this](const workbook::ReadError& error, qint64 formulasWithoutResult, qint64 recordsCutShort) {
            thread_->quit();
            thread_->wait();
            thread_->deleteLater();
            thread_ = nullptr;
            formulasWithoutResult_ = formulasWithoutResult;
            recordsCutShort_ = recordsCutShort;
            ws_.ui.runExclusive([this, error] { finish(error); });
            ws_.ui.endBusy();
            ws_.log.Flush();
            emit importFinished();
        },
        Qt::QueuedConnection);
    thread_->start();
    if (streamed_) {
        // The change begins (and its snapshot is taken) while the first rows
        // are read.
        storedBeforeStream_ = ws_.store.TableRowCount("dlc_record_xf");
        streamed_->Begin();
    }
}

void WorkbookImport::saveWhileReading(SaveWhileReading* save)
{
    if (target_ == ImportTarget::Consumption)
        streamed_ = save;
}

void WorkbookImport::cancel()
{
    if (!thread_ || cancelled_)
        return;
    cancelled_ = true;
    cancelFlag_ = true;
}

void WorkbookImport::onRows(const WorkbookRowBatch& rows, double progress)
{
    --batchesInFlight_;  // taken: the worker may hand over the next one
    if (cancelled_ || !rows)
        return;
    acceptRows(*rows);   // the batch is ours alone: the worker made a new one
    ws_.ui.setImportProgress(static_cast<int>(progress * 1000.0), 1000);
}

void WorkbookImport::acceptRows(std::vector<workbook::WorkbookRow>& rows)
{
    if (rows.empty())
        return;
    const bool consumption = target_ == ImportTarget::Consumption;
    ReportList& list = consumption ? ws_.consumptionList : ws_.personnelList;
    std::vector<workbook::WorkbookRow>& cleaned = rows;
    // The log lines one after the other in one text (logText_), the end of
    // each in logEnds_: UTF-8 all the way to the log file.
    logText_.clear();
    logEnds_.clear();
    // Of the cells the list keeps, those longer than a workbook cell holds
    // are counted; the file's first row is the title row, which is not kept.
    const size_t kept = std::min(workbook::WorkbookRow().size(), static_cast<size_t>(list.columnCount()));
    bool titleRow = list.rowCount() == 0;
    for (workbook::WorkbookRow& r : cleaned) {
        // Tabs are removed from 编号 (C), and for the consumption import also
        // from 姓名 (D) and 部门 (E); one log line per row shows those cells.
        removeTabs(r[2]);
        logText_ += r[2];
        logText_ += '|';
        if (consumption) {
            removeTabs(r[3]);
            removeTabs(r[4]);
            logText_ += r[3];
            logText_ += '|';
            logText_ += r[4];
        } else {
            logText_ += r[3];
        }
        logEnds_.push_back(logText_.size());
        for (size_t c = 0; c < kept && !titleRow; ++c)
            if (workbook::CellPrefix(r[c]).size() < r[c].size())
                ++overlongCells_;
        titleRow = false;
    }
    logLines_.clear();
    size_t begin = 0;
    for (const size_t end : logEnds_) {
        logLines_.emplace_back(logText_.data() + begin, end - begin);
        begin = end;
    }
    ws_.log.WriteLogLinesUtf8(logLines_);
    const int64_t before = list.rowCount();
    list.appendRows(cleaned);
    if (streamed_ && consumption)
        streamed_->Append(std::max<int64_t>(before, 1), list.rowCount());   // the title row is not saved
}

namespace {

// True when a row below the title row holds any text.
bool HasDataRows(const ReportList& list)
{
    for (int64_t r = 1; r < list.rowCount(); ++r)
        for (int c = 0; c < list.columnCount(); ++c)
            if (!list.cell(r, c).empty())
                return true;
    return false;
}

}  // namespace

void WorkbookImport::finish(const workbook::ReadError& error)
{
    const bool consumption = target_ == ImportTarget::Consumption;
    ReportList& list = consumption ? ws_.consumptionList : ws_.personnelList;
    const QString file = QDir::toNativeSeparators(path_);
    ws_.ui.closeImportProgress();
    // A read that keeps nothing leaves no file name in the path box.
    const auto clearPath = [this, consumption] { ws_.ui.setImportPath(consumption, {}); };
    // A file not kept is not saved either.
    const auto abandonSave = [this] {
        if (streamed_)
            streamed_->Abandon();
    };

    if (cancelled_ || error.cancelled()) {
        // A list cut short is never kept: saved, it would replace the month.
        ws_.log.WriteLog(QStringLiteral("导入已取消：%1（已读入%2行）").arg(file).arg(list.rowCount()));
        abandonSave();
        list.clear();
        clearPath();
        return;
    }
    if (error) {
        // Nothing of an unreadable file is kept or offered for saving.
        abandonSave();
        list.clear();
        const QString reason = fromStd(error.text());
        const QString text = QStringLiteral("无法读取文件：%1\n原因：%2").arg(file, reason);
        ws_.log.WriteLog(QStringLiteral("无法读取文件：%1，原因：%2").arg(file, reason));
        clearPath();
        ws_.ui.showMessage(text, MessageButtons::Ok);
        return;
    }
    if (!HasDataRows(list)) {
        // An empty workbook, a title row alone, or a first sheet left empty.
        abandonSave();
        list.clear();
        const QString text = QStringLiteral("工作簿中没有数据：%1").arg(file);
        ws_.log.WriteLog(text);
        clearPath();
        ws_.ui.showMessage(text, MessageButtons::Ok);
        return;
    }

    succeeded_ = true;
    ws_.log.WriteLog(QStringLiteral("共导入%1条数据").arg(list.rowCount() - 1));
    // Formula cells that were never calculated and cell records cut short
    // read as blanks; say how many.
    QString note;
    if (const QString blank = QString::fromStdString(workbook::blankCellsNote(formulasWithoutResult_, recordsCutShort_));
        !blank.isEmpty()) {
        ws_.log.WriteLog(blank);
        note = QStringLiteral("\n（其中") + blank.mid(1) + QStringLiteral("）");
    }
    // Texts longer than a workbook cell holds are kept whole; an xls or
    // xlsx export writes their first 32,767 characters.
    if (overlongCells_ > 0) {
        const QString text = OverlongCellsText(overlongCells_);
        ws_.log.WriteLog(text);
        note += QStringLiteral("\n（") + text + QStringLiteral("）");
    }
    if (streamed_)
        streamed_->WriteAll();   // the rows it was given, by their places before the title row goes
    list.removeRow(0);
    if (consumption) {
        // Yes replaces the stored month: when there is one, the question
        // says so and Enter answers No.
        const int64_t stored = streamed_ ? storedBeforeStream_ : ws_.store.TableRowCount("dlc_record_xf");
        QString question = QStringLiteral("数据导入完成，是否保存？") + note;
        MessageButtons buttons = MessageButtons::YesNo;
        if (stored > 0) {
            question += QStringLiteral("\n保存将用导入的%1条记录替换数据库中的%2条消费记录。")
                            .arg(list.rowCount())
                            .arg(stored);
            buttons = MessageButtons::YesNoDefaultNo;
        }
        if (ws_.ui.showMessage(question, buttons) == MessageAnswer::Yes)
            saved_ = streamed_ ? streamed_->Finish() : saveList_ && saveList_();
        else
            abandonSave();
    } else {
        ws_.ui.scrollListToLastRow(false);
        ws_.ui.showMessage(QStringLiteral("数据加载完成"), MessageButtons::Ok);
    }
}

}  // namespace vornicle
