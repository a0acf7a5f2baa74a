#include "core/stored_change.h"

#include "core/operator_interface.h"
#include "log/activity_log.h"
#include "store/record_store.h"

#include <QFileInfo>

namespace vornicle {

History HistoryOf(const Workspace& ws)
{
    return History(QFileInfo(ws.databasePath).absolutePath().toStdString());
}

bool SnapshotBeforeChange(Workspace& ws, const QString& action)
{
    if (!QFileInfo(ws.databasePath).isFile())
        return true;   // no database: the change fails on its own, nothing is lost
    StoreError failure;
    if (HistoryOf(ws).Take(ws.databasePath.toStdString(), action.toStdString(), failure))
        return true;
    const QString text = QStringLiteral("无法保存历史快照，操作已取消：") + QString::fromStdString(failure.Text());
    ws.log.WriteLog(text);
    ws.ui.showMessage(text, MessageButtons::Ok);
    return false;
}

static QString FailureText(const QString& what, const StoreError& failure)
{
    const QString reason = failure.failed() ? QString::fromStdString(failure.Text()) : QStringLiteral("数据库拒绝写入");
    return what + QStringLiteral("：") + reason;
}

void ReportStoreFailure(Workspace& ws, const QString& what, const StoreError& failure)
{
    const QString text = FailureText(what, failure);
    ws.log.WriteLog(text);
    ws.ui.showMessage(text, MessageButtons::Ok);
}

void ReportReadFailure(Workspace& ws, const QString& what, const StoreError& failure)
{
    if (failure.kind != StoreErrorKind::NotConnected)
        ReportStoreFailure(ws, what, failure);
}

void ShowStoreFailure(Workspace& ws, const QString& what, const StoreError& failure)
{
    ws.ui.showMessage(FailureText(what, failure), MessageButtons::Ok);
}

bool RestoreSnapshot(Workspace& ws, int64_t id, const std::function<void()>& refreshConsumption)
{
    History history = HistoryOf(ws);
    const auto snapshot = history.Find(id);
    if (!snapshot) {
        ReportStoreFailure(ws, QStringLiteral("无法恢复历史快照%1").arg(id), {StoreErrorKind::NoSnapshot, {}});
        return false;
    }
    const QString name = QStringLiteral("历史快照%1（%2，%3）")
                             .arg(id)
                             .arg(QString::fromStdString(snapshot->time), QString::fromStdString(snapshot->action));
    const int64_t consumption = ws.store.TableRowCount("dlc_record_xf");
    const int64_t people = ws.store.TableRowCount("hr_employee");
    QString question = QStringLiteral("恢复%1：消费记录%2条，人事资料%3人。").arg(name).arg(snapshot->consumptionRows).arg(snapshot->registerRows);
    if (consumption >= 0 && people >= 0)
        question += QStringLiteral("\n数据库中现有的%1条消费记录和%2人的人事资料将被替换。").arg(consumption).arg(people);
    question += QStringLiteral("\n是否继续？");
    if (ws.ui.showMessage(question, MessageButtons::YesNoDefaultNo) != MessageAnswer::Yes)
        return false;

    if (!SnapshotBeforeChange(ws, QStringLiteral("恢复历史快照前")))
        return false;
    // Our own connection must hold no read lock while the copy replaces the file.
    ws.store.Close();
    StoreError failure;
    if (!history.Restore(id, ws.databasePath.toStdString(), failure)) {
        ReportStoreFailure(ws, QStringLiteral("无法恢复") + name, failure);
        return false;
    }
    ws.log.WriteLog(QStringLiteral("已恢复%1：消费记录%2条，人事资料%3人")
                        .arg(name)
                        .arg(snapshot->consumptionRows)
                        .arg(snapshot->registerRows));
    if (ws.mainWindowCreated)
        ws.mainWindowCreated();
    if (refreshConsumption)
        refreshConsumption();
    return true;
}

}  // namespace vornicle
