#include "consumption/consumption_page.h"

#include "consumption/ambiguous_match.h"
#include "core/list_rows.h"
#include "core/loop_progress.h"
#include "core/operator_interface.h"
#include "core/outside_changes.h"
#include "core/stored_change.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "store/record_store.h"

#include <atomic>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>


namespace vornicle {

const std::array<const char*, 4> kConsumptionViewStatements = {
    "select * from dlc_record_xf ",
    "select * from dlc_record_xf where empno1<>''",
    "select * from dlc_record_xf where empno1 IS Null",
    "select * from dlc_record_xf where empno in (select empno from   dlc_record_xf group by empno having count (id) > 1)",
};

const std::array<const char*, 11> kConsumptionFields = {
    "skdate", "sktime", "empno", "empname", "deptname", "empje01", "card", "empno1", "empname2", "deptname2", "cf",
};

namespace {

constexpr const char* kTable = "dlc_record_xf";

// The list now shows the stored rows as they are.
void ListShowsStoredRows(Workspace& ws)
{
    ws.consumptionFromStore = true;
    ws.storedChangedSinceImport = false;
    NoteStoredRowsRead(ws);
}

// The clear: one change, with the snapshot of the rows it deletes.
bool ClearTable(Workspace& ws)
{
    GuardedChange change(ws, QStringLiteral("清空消费数据前"), SnapshotKind::Month);
    const bool ok = change.Begin() && ws.store.Execute("delete from dlc_record_xf ") && ClearAmbiguousMark(ws.store)
                    && change.Commit();
    if (!ok) {
        if (change.told())
            return false;
        // Without a database there is nothing to clear and nothing to say.
        const StoreError failure = change.failure().failed() ? change.failure() : ws.store.LastFailure();
        change.Abandon();
        if (failure.kind != StoreErrorKind::NotConnected)
            ReportStoreFailure(ws, QStringLiteral("消费记录删除失败"), failure);
        return false;
    }
    ws.log.WriteLog(QStringLiteral("消费记录已全部删除"));
    return true;
}

}  // namespace

void ClearConsumptionPage(Workspace& ws)
{
    const int64_t stored = ws.store.TableRowCount(kTable);
    if (stored > 0
        && ws.ui.showMessage(QStringLiteral("清空列表将删除数据库中的%1条消费记录，是否继续？").arg(stored),
                             MessageButtons::YesNoDefaultNo)
               != MessageAnswer::Yes)
        return;
    ws.consumptionList.clear();
    ws.consumptionView = ConsumptionView::WholeTable;
    if (ClearTable(ws))
        ListShowsStoredRows(ws);
}

bool ClearConsumptionTable(Workspace& ws)
{
    return ClearTable(ws);
}

// A list that could not be read whole is not shown as the table.
static bool ReadFailed(Workspace& ws, const StoreError& failure)
{
    ws.consumptionList.clear();
    if (failure.kind == StoreErrorKind::NotConnected)
        ws.log.WriteLog(QStringLiteral("无法读取消费记录：") + QString::fromStdString(failure.LogText()));
    ReportReadFailure(ws, QStringLiteral("无法读取消费记录"), failure);
    return false;
}

bool RefreshConsumptionList(Workspace& ws)
{
    ws.consumptionView = ConsumptionView::WholeTable;
    // What the store says before the read: a change committed by anybody
    // after it shows later, whether or not the read saw it.
    auto& asTable = ws.consumptionListAsTable;
    asTable.dataVersion = -1;
    const int64_t version = ws.store.DataVersion();
    const int64_t changes = ws.store.TotalChanges();
    bool ok = ws.store.Open("dlc_record_xf", OpenKind::TableName);
    StoreError failure = ws.store.LastFailure();
    if (ok) {
        ok = FillListFromOpenTable(ws.store, ws.consumptionList, kConsumptionFields, ws.ui);
        failure = ws.store.LastFailure();
    } else {
        ws.consumptionList.clear();
    }
    ws.log.WriteLog(QStringLiteral("总共刷新到%1条记录").arg(ok ? ws.store.RecordCount() : -1));
    if (ok) {
        ListShowsStoredRows(ws);
        asTable = {ws.consumptionList.generation(), ws.store.ConnectionSerial(), changes, version};
    }
    return ok || ReadFailed(ws, failure);
}

// Whether the list holds the whole table as it stands (the check fields
// included): filled with it, unchanged since, and nothing written to the
// database since, by this connection or any other.
static bool ListIsTheTable(Workspace& ws)
{
    const auto& asTable = ws.consumptionListAsTable;
    return asTable.dataVersion >= 0 && ws.consumptionView == ConsumptionView::WholeTable && ws.consumptionFromStore
           && asTable.listGeneration == ws.consumptionList.generation()
           && asTable.connection == ws.store.ConnectionSerial() && asTable.totalChanges == ws.store.TotalChanges()
           && asTable.dataVersion == ws.store.DataVersion();
}

// The check results of every row (list columns 7 to 10).
constexpr std::array<const char*, 4> kCheckFields = {"empno1", "empname2", "deptname2", "cf"};
constexpr int kFirstCheckColumn = 7;

// The list after a change that wrote the check results and nothing else
// (the marking, a match): when the list held the whole table just before
// the change (`listWasTable`), only the check results are read again, in
// the table's order, row for row into it, a fraction of reading the month
// again; otherwise, or when the rows read do not line up with the list's,
// or another program changed the database meanwhile, the whole table is
// read as RefreshConsumptionList reads it. Logs and fails as that does.
static bool RefreshCheckResults(Workspace& ws, bool listWasTable)
{
    if (!listWasTable)
        return RefreshConsumptionList(ws);
    ReportList& list = ws.consumptionList;
    const int64_t rows = list.rowCount();
    bool lined = false;
    {
        ListRewrite rewrite(list);
        LoopProgress progress(ws.ui, rows);
        // The later half of the table may come at the same time from a
        // second connection: kept apart, it follows the first half's rows.
        EncodedRows later(static_cast<int>(kCheckFields.size()));
        std::atomic<bool> apart{false};   // a row the list has no place for
        const bool read = ws.store.ReadTableFields(
            kTable, kCheckFields,
            [&](int part, std::span<const std::string_view> cells) {
                if (part != 0) {
                    later.append(cells);
                } else if (rewrite.next() < rows) {
                    rewrite.replace(kFirstCheckColumn, cells);
                    progress.stepTo(rewrite.next());
                } else {
                    apart = true;
                }
            },
            true);
        // Exactly one row read for each row of the list, else the whole
        // table is read below.
        lined = read && !apart && rewrite.next() + later.size() == rows;
        std::vector<std::string_view> cells;
        for (int64_t r = 0; lined && r < later.size(); ++r) {
            later.rowCells(r, cells);
            rewrite.replace(kFirstCheckColumn, cells);
        }
    }
    if (!lined || ws.store.DataVersion() != ws.consumptionListAsTable.dataVersion)
        return RefreshConsumptionList(ws);
    ws.log.WriteLog(QStringLiteral("总共刷新到%1条记录").arg(rows));
    ListShowsStoredRows(ws);
    // The list is the table again, this change included.
    ws.consumptionListAsTable.listGeneration = list.generation();
    ws.consumptionListAsTable.totalChanges = ws.store.TotalChanges();
    return true;
}

bool ApplyConsumptionFilter(Workspace& ws, int index)
{
    if (index < 0 || index > kAmbiguousView)
        return true;
    const std::string statement = index == kAmbiguousView ? AmbiguousViewStatement(ws.store)
                                                           : kConsumptionViewStatements[static_cast<size_t>(index)];
    const bool opened = ws.store.Open(statement, OpenKind::SqlText);
    const StoreError failure = ws.store.LastFailure();
    // A view that could not be opened is not counted as 0 rows.
    const bool ok = opened && FillConsumptionListFromRecordSet(ws);
    ws.consumptionView = index == 0 ? ConsumptionView::WholeTable : ConsumptionView::Filtered;
    ws.consumptionViewIndex = index;
    if (ok)
        ListShowsStoredRows(ws);
    return ok || ReadFailed(ws, opened ? ws.store.LastFailure() : failure);
}

bool RereadConsumptionList(Workspace& ws)
{
    return ws.consumptionView == ConsumptionView::Filtered ? ApplyConsumptionFilter(ws, ws.consumptionViewIndex)
                                                           : RefreshConsumptionList(ws);
}

bool FillConsumptionListFromRecordSet(Workspace& ws)
{
    const bool ok = FillListFromOpenResult(ws.store, ws.consumptionList, kConsumptionFields, ws.ui);
    ws.log.WriteLog(QStringLiteral("检测到到有%1条记录").arg(ws.consumptionList.rowCount()));
    return ok;
}

// The question before a save that would lose stored rows the list does not
// hold; empty when the save loses nothing of the kind.
static QString LossQuestion(Workspace& ws)
{
    const int64_t listed = ws.consumptionList.rowCount();
    if (!ws.consumptionFromStore && ws.storedChangedSinceImport) {
        const int64_t stored = ws.store.TableRowCount(kTable);
        return QStringLiteral("数据库中的消费记录在读入列表后已被其他程序修改（现有%1条），保存将用列表的%2条记录替换它们，"
                              "是否继续？")
            .arg(stored)
            .arg(listed);
    }
    // Only a view or an empty list can lose stored rows; the table is
    // counted only then.
    if (ws.consumptionView != ConsumptionView::Filtered && listed > 0)
        return {};
    const int64_t stored = ws.store.TableRowCount(kTable);
    if (stored <= 0)
        return {};
    if (ws.consumptionView == ConsumptionView::Filtered)
        return QStringLiteral("列表只显示了部分记录（%1条），保存将用它们替换数据库中的%2条消费记录，"
                              "未显示的记录会被删除，是否继续保存？")
            .arg(listed)
            .arg(stored);
    return QStringLiteral("列表为空，保存将删除数据库中的%1条消费记录，是否继续？").arg(stored);
}

bool SaveConsumptionList(Workspace& ws)
{
    const QString question = LossQuestion(ws);
    if (!question.isEmpty() && ws.ui.showMessage(question, MessageButtons::YesNoDefaultNo) != MessageAnswer::Yes)
        return false;
    ConsumptionSave save(ws);
    if (save.Begin())
        save.Append(0, ws.consumptionList.rowCount());
    return save.Finish();
}

// The clear and the appends run in one transaction with the snapshot of the
// rows they replace: the table holds the list's rows afterwards, or it is as
// it was.
ConsumptionSave::ConsumptionSave(Workspace& ws)
    : ws_(ws), change_(ws, QStringLiteral("保存消费数据前"), SnapshotKind::Month)
{
}

bool ConsumptionSave::Begin()
{
    begun_ = change_.Begin();
    if (!begun_) {
        failure_ = ws_.store.LastFailure();
        return false;
    }
    ok_ = ws_.store.Execute("delete from dlc_record_xf ") && ClearAmbiguousMark(ws_.store)
          && ws_.store.Open(kTable, OpenKind::TableName);
    ws_.store.MoveLast();
    if (!ok_)
        failure_ = ws_.store.LastFailure();
    return true;
}

void ConsumptionSave::Append(int64_t first, int64_t end)
{
    if (!begun_ || !ok_ || first >= end)
        return;
    if (pendingEnd_ == pendingFirst_)
        pendingFirst_ = first;
    pendingEnd_ = end;
    if (pendingEnd_ - pendingFirst_ >= kRowsPerAppend)
        WriteAll();
}

void ConsumptionSave::WriteAll()
{
    if (!ok_ || pendingEnd_ <= pendingFirst_)
        return;
    ok_ = AppendListRows(ws_.store, ws_.consumptionList, ws_.ui, pendingFirst_, pendingEnd_);
    if (!ok_)
        failure_ = ws_.store.LastFailure();
    pendingFirst_ = pendingEnd_;
}

bool ConsumptionSave::Finish()
{
    if (abandoned_)
        return false;
    bool saved = false;
    if (begun_) {
        begun_ = false;
        WriteAll();
        bool ok = ok_;
        StoreError failure = failure_;
        // The table must hold what was written (a trigger or a rule of the
        // database may drop or add rows): else nothing is kept.
        const ReportList& list = ws_.consumptionList;
        if (ok) {
            const int64_t stored = ws_.store.TableRowCount(kTable);
            if (stored != list.rowCount()) {
                ok = false;
                failure = {StoreErrorKind::SchemaMismatch,
                           QStringLiteral("保存后数据库中有%1条消费记录，应为%2条").arg(stored).arg(list.rowCount()).toStdString()};
            }
        }
        if (ok) {
            ok = change_.Commit();
            failure = change_.failure();
        }
        saved = ok;
        if (!ok) {
            ws_.store.Close();
            change_.Abandon();
            ReportStoreFailure(ws_, QStringLiteral("数据保存失败"), failure);
        }
    } else if (!change_.told()) {
        ReportStoreFailure(ws_, QStringLiteral("数据保存失败"), failure_);
    }
    if (saved) {
        ws_.log.WriteLog(QStringLiteral("消费记录已全部删除"));
        ws_.log.WriteLog(QStringLiteral("数据保存完毕"));
        ws_.consumptionView = ConsumptionView::WholeTable;
        ListShowsStoredRows(ws_);
    }
    if (ws_.mainWindowCreated)
        ws_.mainWindowCreated();
    return saved;
}

void ConsumptionSave::Abandon()
{
    abandoned_ = true;
    if (!begun_)
        return;
    begun_ = false;
    ws_.store.Close();
    change_.Abandon();
}

bool MarkDuplicates(Workspace& ws)
{
    const QString failed = QStringLiteral("更新语句有问题");
    const bool listWasTable = ListIsTheTable(ws);
    GuardedChange change(ws, QStringLiteral("标识重复数据前"));
    auto fail = [&ws, &failed, &change](const StoreError& failure) {
        change.Abandon();
        ws.log.WriteLog(failed);
        ShowStoreFailure(ws, failed, failure);
        return false;
    };
    if (!change.Begin())
        return change.told() ? false : fail(ws.store.LastFailure());
    ws.store.Open("delete from cf", OpenKind::SqlText);
    if (!ws.store.Execute("INSERT INTO cf(empno,empname)select empno,empname from dlc_record_xf where empno in "
                          "(select empno from   dlc_record_xf group by empno having count (id) > 1)"))
        return fail(ws.store.LastFailure());
    ws.log.WriteLog(QStringLiteral("正在验证重复数据......."));
    // A flag left from an earlier marking on a number that is now unique is
    // cleared in the same transaction, so afterwards exactly the rows of
    // repeated numbers carry "重复".
    if (!ws.store.Execute("update dlc_record_xf set cf=NULL where cf='重复' and "
                          "(empno is null or empno not in (select empno from cf))")
        || !ws.store.Execute("update dlc_record_xf,cf set dlc_record_xf.cf='重复' where dlc_record_xf.empno=cf.empno "))
        return fail(ws.store.LastFailure());
    if (!change.Commit())
        return fail(change.failure());
    ws.log.WriteLog(QStringLiteral("已成功标识重复数据......."));
    RefreshCheckResults(ws, listWasTable);
    return true;
}

std::string MatchStatement(int choice)
{
    const std::string assign =
        "update dlc_record_xf,hr_employee set dlc_record_xf.empno1=hr_employee.empno,"
        "dlc_record_xf.empname2=hr_employee.empname,dlc_record_xf.deptname2=hr_employee.deptname where ";
    switch (choice) {
    case 1:
        return assign + "dlc_record_xf.empno=hr_employee.empno ";
    case 2:
        return assign + "dlc_record_xf.empname=hr_employee.empname ";
    case 3:
        return assign + "dlc_record_xf.empname=hr_employee.empname and dlc_record_xf.deptname=hr_employee.deptname";
    default:
        return {};
    }
}

// The rows of a list of the whole table that the mark holds: the two halves
// of a month at once (reading the list and the mark only), each row's cells
// taken apart once.
static int64_t CountMarkedRows(const ReportList& list, const AmbiguousKeys& marked)
{
    if (marked.Empty())
        return 0;
    const auto count = [&list, &marked](int64_t from, int64_t to) {
        std::vector<std::string_view> cells;
        int64_t n = 0;
        for (int64_t r = from; r < to; ++r) {
            list.rowCells(r, cells);
            n += marked.Holds(cells[2], cells[3], cells[4]) ? 1 : 0;
        }
        return n;
    };
    const int64_t rows = list.rowCount();
    const int64_t middle = rows / 2;
    int64_t second = 0;
    std::thread other;
    try {
        other = std::thread([&] { second = count(middle, rows); });
    } catch (const std::system_error&) {
        return count(0, rows);   // no thread to be had: one pass
    }
    const int64_t first = count(0, middle);
    other.join();
    return first + second;
}

bool RunMatch(Workspace& ws, int choice, const std::function<void()>& closeDialog)
{
    static const std::array<const char*, 3> actions = {"按编号匹配前", "按姓名匹配前", "按姓名和部门匹配前"};
    const QString failed = QStringLiteral("更新语句有问题");
    const std::string statement = MatchStatement(choice);
    const bool listWasTable = ListIsTheTable(ws);
    GuardedChange change(ws, QString::fromUtf8(choice >= 1 && choice <= 3 ? actions[static_cast<size_t>(choice - 1)] : ""));
    const bool begun = change.Begin();
    if (!begun && change.told())
        return false;
    // Besides filling the rows, the match marks those whose key several
    // register entries share, in the same transaction.
    int64_t filled = 0;
    const auto run = [&] {
        if (!ws.store.Execute(statement))
            return false;
        filled = ws.store.ChangedRows();
        return MarkAmbiguousKeys(ws.store, choice, filled);
    };
    if (!begun || !run() || !change.Commit()) {
        const StoreError failure = change.failure().failed() ? change.failure() : ws.store.LastFailure();
        change.Abandon();
        ws.log.WriteLog(failed);
        ShowStoreFailure(ws, failed, failure);
        return false;
    }
    ws.log.WriteLog(QStringLiteral("消费记录已纠正请检查"));
    if (closeDialog)
        closeDialog();
    // The rows are counted in the list the refresh fills with the whole
    // table (a second pass over a month in the database would cost about a
    // third of the match); when it cannot be filled, in the table.
    AmbiguousKeys marked;
    const bool keysRead = marked.Load(ws.store);
    int64_t rows = -1;
    int64_t ambiguous = -1;
    if (RefreshCheckResults(ws, listWasTable)) {
        rows = ws.consumptionList.rowCount();
        if (keysRead)
            ambiguous = CountMarkedRows(ws.consumptionList, marked);
    } else {
        rows = ws.store.TableRowCount(kTable);
    }
    if (ambiguous < 0)
        ambiguous = CountAmbiguousRows(ws.store);
    if (rows >= 0)
        ws.log.WriteLog(QStringLiteral("已匹配%1条，未匹配%2条").arg(filled).arg(rows - filled));
    if (ambiguous > 0)
        ws.log.WriteLog(AmbiguousMatchText(choice, ambiguous));
    return true;
}

bool SummarizeConsumptionCheck(Workspace& ws, CheckSummary& out)
{
    if (SummarizeCheck(ws.store, out))
        return true;
    ReportReadFailure(ws, QStringLiteral("无法汇总消费记录"), ws.store.LastFailure());
    return false;
}

}  // namespace vornicle
