#pragma once
// Loading a page's list from a workbook: "打开" on either page. The file is
// read on a worker thread that only reads; rows reach the list, and their log
// lines the log, on the UI thread in batches. The consumption import ends by
// asking whether to save; a file that cannot be read ends in a clear error
// and no question, so nothing stored is replaced.
#include "core/save_while_reading.h"
#include "core/workspace.h"
#include "workbook/workbook_reader.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QThread;

namespace vornicle {

enum class ImportTarget { Consumption, Personnel };

using WorkbookRowBatch = std::shared_ptr<std::vector<workbook::WorkbookRow>>;

// Batches the worker hands over before the UI thread has taken them: a reader
// faster than the list waits instead of piling the month up in the queue.
constexpr int kMaxBatchesInFlight = 8;

// Reads a workbook on its thread and hands the rows over in batches. Each
// batch handed over counts inFlight one up (its taker counts it down), and the
// worker waits while kMaxBatchesInFlight are out (or until cancelled).
class WorkbookReadWorker : public QObject {
    Q_OBJECT
public:
    WorkbookReadWorker(const QString& path, const std::atomic<bool>* cancel, std::atomic<int>* inFlight);
    void run();

signals:
    void rowsRead(vornicle::WorkbookRowBatch rows, double progress);
    // Error kind None: the whole sheet was read. formulasWithoutResult,
    // recordsCutShort: see WorkbookReader.
    void finished(vornicle::workbook::ReadError error, qint64 formulasWithoutResult, qint64 recordsCutShort);

private:
    void handOver(WorkbookRowBatch batch, double progress);

    QString path_;
    const std::atomic<bool>* cancel_;
    std::atomic<int>* inFlight_;
};

class WorkbookImport : public QObject {
    Q_OBJECT
public:
    // saveList: what "Yes" to the save question runs (SaveConsumptionList);
    // true when the table was replaced.
    WorkbookImport(Workspace& ws, ImportTarget target, std::function<bool()> saveList = {},
                   QObject* parent = nullptr);
    ~WorkbookImport() override;

    // The click handler: empties the list, asks for the file, then reads it on
    // a worker thread. Returns at once; finished() is emitted at the end.
    void start();
    // Reads the given file without a dialog and waits for the end (the
    // command-line tool). Returns true when the file was read (and, for the
    // consumption import, saved).
    bool runSynchronously(const QString& path);

    // The consumption import saves through `save` (which must outlive the
    // import) while it reads, the title row left out, instead of running
    // saveList after the question.
    void saveWhileReading(SaveWhileReading* save);

    // Stops reading: nothing further is added, no save question.
    void cancel();
    bool running() const { return thread_ != nullptr; }

    // Rows of one batch: tabs removed, appended, one log line each.
    void acceptRows(std::vector<workbook::WorkbookRow>& rows);
    // The closing steps; error kind None when the whole file was read.
    void finish(const workbook::ReadError& error);

    // The outcome of the last import.
    bool succeeded() const { return succeeded_; }
    // Cells of the last import's data rows longer than a workbook cell holds
    // (workbook/sheet_writer.h): kept whole in the list, cut by an xls or
    // xlsx export.
    qint64 overlongCells() const { return overlongCells_; }

signals:
    void importFinished();

private:
    void clearTarget();
    void begin(const QString& path);
    // Reads the file on the worker thread; finished() comes at the end.
    void launch(const QString& path);
    void onRows(const WorkbookRowBatch& rows, double progress);

    Workspace& ws_;
    ImportTarget target_;
    std::function<bool()> saveList_;
    SaveWhileReading* streamed_ = nullptr;   // of the consumption import only
    int64_t storedBeforeStream_ = 0;         // the table's rows the question names
    QString path_;
    QThread* thread_ = nullptr;
    std::atomic<bool> cancelFlag_{false};
    std::atomic<int> batchesInFlight_{0};
    bool cancelled_ = false;
    bool succeeded_ = false;
    bool saved_ = false;
    qint64 formulasWithoutResult_ = 0;  // of the file being read, reported by finish()
    qint64 overlongCells_ = 0;          // of the rows taken so far, reported by finish()
    qint64 recordsCutShort_ = 0;
    std::string logText_;  // acceptRows: the batch's log lines, one after the other
    std::vector<size_t> logEnds_;
    std::vector<std::string_view> logLines_;
};

// What an import says of `cells` cells longer than a workbook cell holds
// (logged, in the save question, and on the command line's standard error).
QString OverlongCellsText(qint64 cells);

// The file dialog's filter of both imports.
extern const char* const kWorkbookFilter;

}  // namespace vornicle
