#pragma once
// What every handler that changes stored data does around the change: the
// change and the snapshot of the state before it as one step (so that the
// change can be undone from the history, and a change that fails or writes
// nothing leaves the history as it was), and a failure that is seen (a log
// line and a message box, in Chinese). Also bringing a snapshot back.
//
// | routine / step        | does                                                     |
// |-----------------------|----------------------------------------------------------|
// | GuardedChange::Begin  | opens the store's write transaction, then copies the     |
// |                       | database under it; when no copy can be made, the         |
// |                       | workspace's WithoutSnapshot says whether the change runs |
// |                       | (the window asks "无法保存历史快照：<reason>。不保存快照   |
// |                       | 继续吗？", default 否). False when the change must not run: |
// |                       | told() says whether the operator has heard why already;   |
// |                       | else the store's LastFailure says why                    |
// | GuardedChange::Commit | keeps the copy when the change wrote anything (for a     |
// |                       | Routine change: when the stored data differ, so a change |
// |                       | run again keeps no second copy of one state), commits,   |
// |                       | then prunes the history; false (failure() says why) when  |
// |                       | the commit fails, which drops the copy again             |
// | GuardedChange::Abandon| rolls back and drops the copy (also done when the change |
// |                       | goes out of scope still open)                            |
// | ReportStoreFailure    | logs and shows "<what>：<reason>"                          |
// | ShowStoreFailure      | only shows it (the handler logs its own fixed line)      |
// | RestoreSnapshot       | asks (default 否), then restores (the snapshot checked     |
// |                       | first, the present state kept under the restore's lock), |
// |                       | logs, reconnects and refreshes both lists                |
#include "core/workspace.h"
#include "store/change_history.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace vornicle {

class GuardedChange {
public:
    GuardedChange(Workspace& ws, const QString& action, SnapshotKind kind = SnapshotKind::Routine);
    ~GuardedChange();
    GuardedChange(const GuardedChange&) = delete;
    GuardedChange& operator=(const GuardedChange&) = delete;

    bool Begin();
    bool Commit();
    void Abandon();

    bool told() const { return told_; }
    const StoreError& failure() const { return failure_; }
    // The snapshot kept by a committed change (none when it wrote nothing or
    // ran without one).
    const std::optional<Snapshot>& kept() const { return kept_; }

private:
    Workspace& ws_;
    QString action_;
    SnapshotKind kind_;
    std::unique_ptr<ChangeHistory> history_;
    std::optional<PendingSnapshot> pending_;
    std::optional<Snapshot> kept_;
    int64_t changesAtStart_ = 0;
    bool open_ = false;
    bool watching_ = false;   // the store watches the stored data's values
    bool told_ = false;
    StoreError failure_;
};

void ReportStoreFailure(Workspace& ws, const QString& what, const StoreError& failure);
// A table that cannot be read: reported as ReportStoreFailure does, except
// without a database, which the operator has been told of at the start.
void ReportReadFailure(Workspace& ws, const QString& what, const StoreError& failure);
// The message box of ReportStoreFailure alone, for handlers whose log line
// is fixed.
void ShowStoreFailure(Workspace& ws, const QString& what, const StoreError& failure);
// The history of the workspace's database: the snapshot files beside
// CBC.db, or the snapshot tables on the server the store is connected to.
std::unique_ptr<ChangeHistory> HistoryOf(const Workspace& ws);
// At start: a log line when the disk holding the history has less free space
// than twice the database's size (the next snapshots may not fit).
void WarnWhenHistoryDiskLow(Workspace& ws);
// Brings snapshot `id` back. refreshConsumption refills the consumption list
// afterwards (the pages pass RefreshConsumptionList). True when restored.
bool RestoreSnapshot(Workspace& ws, int64_t id, const std::function<void()>& refreshConsumption);

}  // namespace vornicle
