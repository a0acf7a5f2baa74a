#include "consumption/consumption_page.h"

#include "core/list_rows.h"
#include "core/operator_interface.h"
#include "core/stored_change.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "store/record_store.h"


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

// The clear, given the table's row count (-1 when unknown): an empty table
// loses nothing, so it needs no snapshot.
bool ClearTable(Workspace& ws, int64_t stored)
{
    if (stored != 0 && !SnapshotBeforeChange(ws, QStringLiteral("清空消费数据前")))
        return false;
    if (!ws.store.Execute("delete from dlc_record_xf ")) {
        // Without a database there is nothing to clear and nothing to say.
        const StoreError failure = ws.store.LastFailure();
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
    ClearTable(ws, stored);
}

bool ClearConsumptionTable(Workspace& ws)
{
    return ClearTable(ws, ws.store.TableRowCount(kTable));
}

// A list that could not be read whole is not shown as the table.
static bool ReadFailed(Workspace& ws, const StoreError& failure)
{
    ws.consumptionList.clear();
    ReportReadFailure(ws, QStringLiteral("无法读取消费记录"), failure);
    return false;
}

bool RefreshConsumptionList(Workspace& ws)
{
    ws.consumptionView = ConsumptionView::WholeTable;
    bool ok = ws.store.Open("dlc_record_xf", OpenKind::TableName);
    StoreError failure = ws.store.LastFailure();
    if (ok) {
        ok = FillListFromOpenTable(ws.store, ws.consumptionList, kConsumptionFields, ws.ui);
        failure = ws.store.LastFailure();
    } else {
        ws.consumptionList.clear();
    }
    ws.log.WriteLog(QStringLiteral("总共刷新到%1条记录").arg(ok ? ws.store.RecordCount() : -1));
    return ok || ReadFailed(ws, failure);
}

bool ApplyConsumptionFilter(Workspace& ws, int index)
{
    if (index < 0 || index >= static_cast<int>(kConsumptionViewStatements.size()))
        return true;
    const bool opened = ws.store.Open(kConsumptionViewStatements[static_cast<size_t>(index)], OpenKind::SqlText);
    const StoreError failure = ws.store.LastFailure();
    const bool ok = FillConsumptionListFromRecordSet(ws) && opened;
    ws.consumptionView = index == 0 ? ConsumptionView::WholeTable : ConsumptionView::Filtered;
    return ok || ReadFailed(ws, opened ? ws.store.LastFailure() : failure);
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
    if (!SnapshotBeforeChange(ws, QStringLiteral("保存消费数据前")))
        return false;

    // The clear and the appends run in one transaction: the table holds the
    // list's rows afterwards, or it is as it was.
    const ReportList& list = ws.consumptionList;
    bool saved = false;
    if (ws.store.Begin()) {
        bool ok = ws.store.Execute("delete from dlc_record_xf ") && ws.store.Open(kTable, OpenKind::TableName);
        ws.store.MoveLast();
        ok = ok && AppendListRows(ws.store, list, ws.ui);
        if (ok)
            ok = ws.store.Commit();
        saved = ok;
        if (!ok) {
            const StoreError failure = ws.store.LastFailure();
            ws.store.Close();
            ws.store.Rollback();
            ReportStoreFailure(ws, QStringLiteral("数据保存失败"), failure);
        }
    } else {
        ReportStoreFailure(ws, QStringLiteral("数据保存失败"), ws.store.LastFailure());
    }
    if (saved) {
        ws.log.WriteLog(QStringLiteral("消费记录已全部删除"));
        ws.log.WriteLog(QStringLiteral("数据保存完毕"));
        ws.consumptionView = ConsumptionView::WholeTable;
    }
    if (ws.mainWindowCreated)
        ws.mainWindowCreated();
    return saved;
}

bool MarkDuplicates(Workspace& ws)
{
    const QString failed = QStringLiteral("更新语句有问题");
    auto fail = [&ws, &failed](bool rollback) {
        const StoreError failure = ws.store.LastFailure();
        if (rollback)
            ws.store.Rollback();
        ws.log.WriteLog(failed);
        ShowStoreFailure(ws, failed, failure);
        return false;
    };
    if (!SnapshotBeforeChange(ws, QStringLiteral("标识重复数据前")))
        return false;
    if (!ws.store.Begin())
        return fail(false);
    ws.store.Open("delete from cf", OpenKind::SqlText);
    if (!ws.store.Execute("INSERT INTO cf(empno,empname)select empno,empname from dlc_record_xf where empno in "
                          "(select empno from   dlc_record_xf group by empno having count (id) > 1)"))
        return fail(true);
    ws.log.WriteLog(QStringLiteral("正在验证重复数据......."));
    // A flag left from an earlier marking on a number that is now unique is
    // cleared in the same transaction, so afterwards exactly the rows of
    // repeated numbers carry "重复".
    if (!ws.store.Execute("update dlc_record_xf set cf=NULL where cf='重复' and "
                          "(empno is null or empno not in (select empno from cf))")
        || !ws.store.Execute("update dlc_record_xf,cf set dlc_record_xf.cf='重复' where dlc_record_xf.empno=cf.empno ")
        || !ws.store.Commit())
        return fail(true);
    ws.log.WriteLog(QStringLiteral("已成功标识重复数据......."));
    RefreshConsumptionList(ws);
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

bool RunMatch(Workspace& ws, int choice, const std::function<void()>& closeDialog)
{
    static const std::array<const char*, 3> actions = {"按编号匹配前", "按姓名匹配前", "按姓名和部门匹配前"};
    if (choice >= 1 && choice <= 3
        && !SnapshotBeforeChange(ws, QString::fromUtf8(actions[static_cast<size_t>(choice - 1)])))
        return false;
    if (!ws.store.Execute(MatchStatement(choice))) {
        const StoreError failure = ws.store.LastFailure();
        ws.log.WriteLog(QStringLiteral("更新语句有问题"));
        ShowStoreFailure(ws, QStringLiteral("更新语句有问题"), failure);
        return false;
    }
    ws.log.WriteLog(QStringLiteral("消费记录已纠正请检查"));
    if (closeDialog)
        closeDialog();
    RefreshConsumptionList(ws);
    return true;
}

}  // namespace vornicle
