#include "core/stored_change.h"

#include "core/operator_interface.h"
#include "log/activity_log.h"
#include "store/record_store.h"
#include "store/server_location.h"

#include <QFileInfo>

namespace vornicle {

std::unique_ptr<ChangeHistory> HistoryOf(const Workspace& ws)
{
    if (IsServerLocation(ws.databasePath.toStdString()))
        return MakeServerHistory(ws.store);
    return MakeFileHistory(QFileInfo(ws.databasePath).absoluteFilePath().toStdString());
}

namespace {

QString SnapshotReason(const StoreError& failure)
{
    // The history's own failures carry their reason in Chinese; a database
    // that cannot be copied says what it is.
    return QString::fromStdString(failure.kind == StoreErrorKind::History ? failure.detail
                                                                          : StoreErrorKindText(failure.kind));
}

// No snapshot could be taken: whether the change runs all the same, as the
// workspace says. The operator is told in every case.
bool GoOnWithoutSnapshot(Workspace& ws, const StoreError& failure)
{
    const QString reason = SnapshotReason(failure);
    // Without the server the change cannot run either: going on without a
    // snapshot would not help, and is neither offered nor done.
    if (failure.kind == StoreErrorKind::Unreachable || failure.kind == StoreErrorKind::NotConnected) {
        const QString text = QStringLiteral("无法保存历史快照：%1。操作已取消").arg(QString::fromStdString(failure.Text()));
        ws.log.WriteLog(text);
        ws.ui.showMessage(text, MessageButtons::Ok);
        return false;
    }
    switch (ws.withoutSnapshot) {
    case WithoutSnapshot::GoOn:
        ws.log.WriteLog(QStringLiteral("无法保存历史快照：%1。按要求不保存快照继续").arg(reason));
        return true;
    case WithoutSnapshot::Refuse: {
        const QString text = QStringLiteral("无法保存历史快照：%1。操作已取消（加 --no-snapshot 可不保存快照继续）").arg(reason);
        ws.log.WriteLog(text);
        ws.ui.showMessage(text, MessageButtons::Ok);
        return false;
    }
    case WithoutSnapshot::Ask:
        break;
    }
    const QString question = QStringLiteral("无法保存历史快照：%1。不保存快照继续吗？").arg(reason);
    const bool yes = ws.ui.showMessage(question, MessageButtons::YesNoDefaultNo) == MessageAnswer::Yes;
    ws.log.WriteLog(QStringLiteral("无法保存历史快照：%1。%2").arg(reason, yes ? QStringLiteral("操作员选择不保存快照继续")
                                                                             : QStringLiteral("操作已取消")));
    return yes;
}

}  // namespace

// A change's history copies the database through the change's own
// transaction (the file as it lies under the transaction's lock).
static std::unique_ptr<ChangeHistory> ChangeHistoryOf(Workspace& ws)
{
    if (IsServerLocation(ws.databasePath.toStdString()))
        return MakeServerHistory(ws.store);
    return MakeFileHistory(QFileInfo(ws.databasePath).absoluteFilePath().toStdString(), &ws.store);
}

GuardedChange::GuardedChange(Workspace& ws, const QString& action, SnapshotKind kind)
    : ws_(ws), action_(action), kind_(kind), history_(ChangeHistoryOf(ws))
{
}

GuardedChange::~GuardedChange()
{
    if (open_)
        Abandon();
}

bool GuardedChange::Begin()
{
    told_ = false;
    watching_ = false;
    failure_ = {};
    if (!ws_.store.Begin())
        return false;
    open_ = true;
    changesAtStart_ = ws_.store.TotalChanges();
    // Without a database file there is nothing to keep (the store has its
    // connection to a file that is gone, or none).
    if (!history_->HasDatabase())
        return true;
    StoreError failure;
    pending_ = history_->Copy(action_.toStdString(), kind_, failure);
    // What the copy wrote (on a server, into the change's own transaction)
    // is not the change's.
    changesAtStart_ = ws_.store.TotalChanges();
    // A change that keeps the month may write rows with the values they
    // hold (run again, it finds its own work done): its snapshot is kept
    // only when the stored data then differ. A month's replacement always
    // changes them, and the watch would slow its delete of the whole table.
    if (pending_ && kind_ == SnapshotKind::Routine)
        watching_ = ws_.store.WatchContent();
    if (pending_)
        return true;
    // Nobody waits on our lock while the operator decides.
    ws_.store.Rollback();
    open_ = false;
    if (!GoOnWithoutSnapshot(ws_, failure)) {
        told_ = true;
        return false;
    }
    if (!ws_.store.Begin())
        return false;
    open_ = true;
    changesAtStart_ = ws_.store.TotalChanges();
    return true;
}

bool GuardedChange::Commit()
{
    if (!open_)
        return false;
    const bool changed = ws_.store.TotalChanges() != changesAtStart_ && (!watching_ || ws_.store.ContentDiffers());
    watching_ = false;
    if (pending_ && !changed)
        history_->Discard(*pending_);
    if (pending_ && changed && !history_->Keep(*pending_, failure_)) {
        Abandon();
        return false;
    }
    open_ = false;
    if (!ws_.store.Commit()) {
        failure_ = ws_.store.LastFailure();
        ws_.store.Rollback();
        if (pending_ && changed && pending_->copied)
            history_->Remove(pending_->snapshot.id);
        pending_.reset();
        return false;
    }
    if (pending_ && changed) {
        kept_ = pending_->snapshot;
        history_->Prune();
    }
    pending_.reset();
    return true;
}

void GuardedChange::Abandon()
{
    watching_ = false;
    if (open_)
        ws_.store.Rollback();
    open_ = false;
    if (pending_)
        history_->Discard(*pending_);
    pending_.reset();
}

// What the operator reads ("<what>：<reason>"); the log line adds the
// engine's own detail.
static QString FailureText(const QString& what, const StoreError& failure, bool forLog = false)
{
    const QString reason = failure.failed() ? QString::fromStdString(forLog ? failure.LogText() : failure.Text())
                                            : QStringLiteral("数据库拒绝写入");
    return what + QStringLiteral("：") + reason;
}

void ReportStoreFailure(Workspace& ws, const QString& what, const StoreError& failure)
{
    ws.log.WriteLog(FailureText(what, failure, true));
    ws.ui.showMessage(FailureText(what, failure), MessageButtons::Ok);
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

void WarnWhenHistoryDiskLow(Workspace& ws)
{
    const QFileInfo database(ws.databasePath);
    if (ws.store.OnServer() || !database.isFile())
        return;
    const HistoryUsage usage = HistoryOf(ws)->Usage();
    const auto size = static_cast<uint64_t>(database.size());
    if (usage.freeBytes && *usage.freeBytes < 2 * size)
        ws.log.WriteLog(QStringLiteral("磁盘剩余空间不足：剩余%1 MB，数据库%2 MB，历史快照占用%3 MB，新的历史快照可能无法保存")
                            .arg(*usage.freeBytes >> 20)
                            .arg(size >> 20)
                            .arg(usage.snapshotBytes >> 20));
}

// "消费记录12条，人事资料3人"; a count that cannot be read is said so, not
// put where the number goes.
static QString CountsText(const Snapshot& s)
{
    const QString consumption = s.consumptionRows ? QStringLiteral("消费记录%1条").arg(*s.consumptionRows)
                                                  : QStringLiteral("消费记录条数无法读取");
    const QString people = s.registerRows ? QStringLiteral("人事资料%1人").arg(*s.registerRows)
                                          : QStringLiteral("人事资料人数无法读取");
    return consumption + QStringLiteral("，") + people;
}

bool RestoreSnapshot(Workspace& ws, int64_t id, const std::function<void()>& refreshConsumption)
{
    const std::unique_ptr<ChangeHistory> history = HistoryOf(ws);
    const auto snapshot = history->Find(id);
    if (!snapshot) {
        ReportStoreFailure(ws, QStringLiteral("无法恢复历史快照%1").arg(id), {StoreErrorKind::NoSnapshot, {}});
        return false;
    }
    const QString name = QStringLiteral("历史快照%1（%2，%3）")
                             .arg(id)
                             .arg(QString::fromStdString(snapshot->time), QString::fromStdString(snapshot->action));
    const int64_t consumption = ws.store.TableRowCount("dlc_record_xf");
    const int64_t people = ws.store.TableRowCount("hr_employee");
    QString question = QStringLiteral("恢复%1：%2。").arg(name, CountsText(*snapshot));
    if (consumption >= 0 && people >= 0)
        question += QStringLiteral("\n数据库中现有的%1条消费记录和%2人的人事资料将被替换。").arg(consumption).arg(people);
    question += QStringLiteral("\n是否继续？");
    if (ws.ui.showMessage(question, MessageButtons::YesNoDefaultNo) != MessageAnswer::Yes)
        return false;

    // Our own connection must hold no read lock while the copy replaces the
    // file (on a server, the restore runs on it, in a transaction of its own).
    ws.store.Close();
    ws.store.EndReads();
    // The copy takes a second or so: the window shows work of unknown length.
    ws.ui.longWorkProgress(0, -1);
    StoreError failure;
    bool restored = history->Restore(id, true, failure);
    if (!restored && failure.kind == StoreErrorKind::History) {
        if (!GoOnWithoutSnapshot(ws, failure)) {
            if (ws.mainWindowCreated)
                ws.mainWindowCreated();
            return false;
        }
        restored = history->Restore(id, false, failure);
    }
    if (!restored) {
        if (failure.kind == StoreErrorKind::SnapshotDamaged) {
            const QString text = QStringLiteral("历史快照%1已损坏，无法恢复：%2").arg(id).arg(QString::fromStdString(failure.detail));
            ws.log.WriteLog(text);
            ws.ui.showMessage(text, MessageButtons::Ok);
        } else {
            ReportStoreFailure(ws, QStringLiteral("无法恢复") + name, failure);
        }
        if (ws.mainWindowCreated)
            ws.mainWindowCreated();
        return false;
    }
    const QString restoredText = QStringLiteral("已恢复%1：%2").arg(name, CountsText(*snapshot));
    ws.log.WriteLog(restoredText);
    if (ws.mainWindowCreated)
        ws.mainWindowCreated();
    if (refreshConsumption)
        refreshConsumption();
    // The files the lists were read from are no longer what they show.
    ws.ui.setImportPath(true, {});
    ws.ui.setImportPath(false, {});
    ws.ui.showMessage(restoredText, MessageButtons::Ok);
    return true;
}

}  // namespace vornicle
