#pragma once
// The history of a database as a change sees it, whichever store holds the
// database: the snapshot files of CBC.db (history.h) or the snapshot tables
// on a server (server_history.h). Both keep the same rules: a snapshot is
// taken inside the change's write transaction, kept only when the change
// commits having written something, never copied twice for one state,
// pruned only after a commit; a restore checks the snapshot first and
// brings it back as a whole or not at all.
//
// | operation | does                                                              |
// |-----------|-------------------------------------------------------------------|
// | Copy      | the present state into a pending snapshot (the caller's write     |
// |           | transaction is open); not copied when the newest holds it already |
// | Keep      | the pending snapshot joins the history                            |
// | Discard   | a pending snapshot goes (the change failed or wrote nothing)      |
// | Remove    | a kept snapshot whose change failed to commit goes                |
// | Prune     | after a commit: the last 20, besides them the last 5 months, the  |
// |           | one being restored, within the budget (SnapshotsToPrune)          |
// | List/Find | the snapshots, newest first / one by number                       |
// | Restore   | checks, keeps the present state (when asked), replaces the        |
// |           | database by the snapshot, checks the counts, prunes               |
// | Usage     | the bytes the snapshots take; free bytes where the disk is known  |
#include "store/history.h"

#include <memory>

namespace vornicle {

class RecordStore;

class ChangeHistory {
public:
    virtual ~ChangeHistory() = default;

    virtual std::optional<PendingSnapshot> Copy(const std::string& action, SnapshotKind kind, StoreError& error) = 0;
    virtual bool Keep(PendingSnapshot& pending, StoreError& error) = 0;
    virtual void Discard(PendingSnapshot& pending) = 0;
    virtual void Remove(int64_t id) = 0;
    virtual void Prune(int64_t restoring = 0) = 0;
    virtual std::vector<Snapshot> List() const = 0;
    virtual std::optional<Snapshot> Find(int64_t id) const = 0;
    // snapshotFirst false: the present state is not kept (the operator chose
    // to go on without a snapshot).
    virtual bool Restore(int64_t id, bool snapshotFirst, StoreError& error) = 0;
    virtual HistoryUsage Usage() const = 0;
    // Whether there is a database to copy (a file store without CBC.db has
    // none).
    virtual bool HasDatabase() const = 0;
};

// The history of CBC.db at databasePath, in history/ beside it. With a
// store connected to that file, Copy reads the file through the store's
// write transaction (History::CopyInTransaction); the store must outlive the
// history.
std::unique_ptr<ChangeHistory> MakeFileHistory(const std::string& databasePath, RecordStore* store = nullptr);
// The history on the server `store` is connected to; the store must stay
// connected while the history is used.
std::unique_ptr<ChangeHistory> MakeServerHistory(RecordStore& store);

}  // namespace vornicle
