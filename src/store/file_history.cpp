// The history of CBC.db as a change sees it: the snapshot files of history.h,
// for the database file at one path.
#include "store/change_history.h"

#include "base/platform.h"

namespace vornicle {

namespace {

// Adapts History to the ChangeHistory interface for one database: every call is passed on with the
// path given here, and the snapshots live in the "history" folder that History makes beside the
// database file.
class FileHistory final : public ChangeHistory {
public:
    FileHistory(const std::string& databasePath, RecordStore* store)
        : history_(base::DirectoryOf(databasePath)), databasePath_(databasePath), store_(store)
    {
    }

    std::optional<PendingSnapshot> Copy(const std::string& action, SnapshotKind kind, StoreError& error) override
    {
        // With a store, the copy is read from the committed file through the store;
        // CopyInTransaction itself falls back to a plain Copy when the store gives no committed
        // header. Without a store, History opens a read-only connection of its own.
        return store_ != nullptr ? history_.CopyInTransaction(databasePath_, *store_, action, kind, error)
                                 : history_.Copy(databasePath_, action, kind, error);
    }
    bool Keep(PendingSnapshot& pending, StoreError& error) override { return history_.Keep(pending, error); }
    void Discard(PendingSnapshot& pending) override { history_.Discard(pending); }
    void Remove(int64_t id) override { history_.Remove(id); }
    void Prune(int64_t restoring) override { history_.Prune(restoring); }
    std::vector<Snapshot> List() const override { return history_.List(); }
    std::optional<Snapshot> Find(int64_t id) const override { return history_.Find(id); }
    bool Restore(int64_t id, bool snapshotFirst, StoreError& error) override
    {
        return history_.Restore(id, databasePath_, snapshotFirst, error);
    }
    HistoryUsage Usage() const override { return history_.Usage(); }
    bool HasDatabase() const override
    {
        base::FileStatus st;
        // A missing path, a directory or any other non-regular file counts as no database.
        return base::StatusOf(databasePath_, st) == 0 && st.type == base::FileType::Regular;
    }

private:
    History history_;
    std::string databasePath_;
    // May be null; it is used but never deleted here.
    RecordStore* store_;
};

}  // namespace

std::unique_ptr<ChangeHistory> MakeFileHistory(const std::string& databasePath, RecordStore* store)
{
    return std::make_unique<FileHistory>(databasePath, store);
}

}  // namespace vornicle
