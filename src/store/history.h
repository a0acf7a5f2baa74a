#pragma once
// The history of the database: a snapshot of CBC.db kept for every change of
// stored data, so that any change can be undone.
//
// Snapshots lie in history/ inside the data directory, each as two files:
//
// | file        | holds                                                           |
// |-------------|-----------------------------------------------------------------|
// | NNNNNN.db   | a copy of CBC.db made with SQLite's online backup               |
// | NNNNNN.txt  | its description, one line of TAB-separated fields, UTF-8: time   |
// |             | "yyyy-MM-dd HH:mm:ss", action, consumption rows, register rows   |
// |             | ("" when they could not be read), kind ("month" or "routine")   |
// |             | and the state of the database file it copies (see below)         |
//
// NNNNNN is the snapshot's number, counting up from 1 and never reused while
// a newer one exists: six digits or more, read as a number whatever its
// length, up to 18 digits (a file numbered past that stops new snapshots,
// with the reason, rather than making one that no listing would see). A
// snapshot exists once its .db file does; files being written carry ".part"
// and are removed when left behind by a killed process; a kept one's files
// are on disk (synced, and the folder after their renames) before the change
// commits. Every file of the folder is opened without waiting and read only
// when it is a regular file (a description at most 4 KiB), so a FIFO or a
// device put there is passed over, never waited on.
// A description is data, not trust: it is read up to 4 KiB; a line that is
// not valid UTF-8, lacks a field or carries a malformed time or count is
// unreadable, and the snapshot is listed all the same, as "说明缺失" with the
// file's time and the counts read from the copy itself. An action is at most
// 100 characters.
//
// A change takes its snapshot inside its own write transaction, so that no
// other program writes between the copy and the change:
//
// | step     | does                                                               |
// |----------|--------------------------------------------------------------------|
// | Copy     | copies the database as committed now (the caller holds its write   |
// |          | lock) into a pending snapshot; none when the newest snapshot holds  |
// |          | this very state already (same file, same change counter, not WAL). |
// |          | A copy without consumption rows is Routine whatever the kind asked  |
// | Keep     | the pending snapshot becomes part of the history (before the        |
// |          | change commits, so a kill after the commit still has the way back)  |
// | Discard  | a pending snapshot is dropped (the change failed or changed nothing)|
// | Remove   | a kept snapshot whose change then failed to commit is dropped       |
// | Prune    | after a committed change: keeps the newest, the snapshot being      |
// |          | restored, the last `keep` and besides them the last 5 of kind       |
// |          | Month, within `budgetBytes` (routine ones go first, oldest first)   |
//
// | operation | result                                                             |
// |-----------|--------------------------------------------------------------------|
// | Take      | Copy, Keep and Prune at once, for a database nobody else writes     |
// | List      | every snapshot, newest first                                       |
// | Check     | SnapshotDamaged with the reason unless the copy opens as a database |
// |           | of the program's shape (schema_check.h), passes integrity_check and |
// |           | holds the rows its description lists                               |
// | Restore   | Check; then, holding the database's write lock, a snapshot of the   |
// |           | present state (Month, `before`), then the database replaced by the  |
// |           | copy (one transaction: all or nothing), then its counts checked     |
// |           | again (on a difference the present state is put back). Failures:    |
// |           | NoSnapshot for an unknown number, History when the snapshot of the  |
// |           | present state cannot be taken (nothing was replaced). The copy is   |
// |           | made page by page under a journal of our own (page_restore.h), one |
// |           | pass over the file giving both the present state's snapshot and the |
// |           | pages that differ; a database in WAL mode, a missing one or one of  |
// |           | another page size is copied by the engine's online backup instead   |
// | Usage     | the bytes the snapshots take and the free bytes left on their disk  |
#include "store/store_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vornicle {

class RecordStore;

enum class SnapshotKind {
    Routine,   // before a change that keeps the month (a match, marking, the register)
    Month,     // before the month was replaced (a save over stored rows, a clear, a restore)
};

struct Snapshot {
    int64_t id = 0;
    std::string time;                       // local time, "yyyy-MM-dd HH:mm:ss"
    std::string action;                     // what it was taken before, e.g. "保存消费数据前"
    std::optional<int64_t> consumptionRows; // none when they could not be read
    std::optional<int64_t> registerRows;
    SnapshotKind kind = SnapshotKind::Routine;
    bool described = true;                  // false: the description was missing or unreadable
    std::string state;                      // the database file's state it copies ("" unknown)
    uint64_t bytes = 0;                     // disk used by the snapshot
};

// A snapshot copied but not yet part of the history.
struct PendingSnapshot {
    Snapshot snapshot;
    bool copied = false;   // false: the newest snapshot holds this state already
    bool kept = false;
};

struct HistoryUsage {
    uint64_t snapshotBytes = 0;
    std::optional<uint64_t> freeBytes;   // none when the disk cannot be asked
};

// The snapshots pruning removes from `newestFirst` (see Prune above).
std::vector<int64_t> SnapshotsToPrune(const std::vector<Snapshot>& newestFirst, size_t keep, uint64_t budgetBytes,
                                      int64_t restoring);

class History {
public:
    static constexpr size_t kDefaultKeep = 20;
    static constexpr size_t kMonthKeep = 5;
    static constexpr uint64_t kDefaultBudgetBytes = 2ULL << 30;   // 2 GB
    static constexpr size_t kMaxActionCharacters = 100;

    explicit History(const std::string& dataDirectory, size_t keep = kDefaultKeep,
                     uint64_t budgetBytes = kDefaultBudgetBytes);

    std::optional<PendingSnapshot> Copy(const std::string& databasePath, const std::string& action,
                                        SnapshotKind kind, StoreError& error);
    // Copy inside the write transaction `store` holds on databasePath, before
    // it wrote anything: the file's bytes as they lie, read through the
    // store's own connection in large pieces (RecordStore::CopyCommittedFile),
    // which is the committed state; the same snapshot, description and
    // failures as Copy, which it falls back to where the store cannot give
    // the file (a WAL database).
    std::optional<PendingSnapshot> CopyInTransaction(const std::string& databasePath, RecordStore& store,
                                                     const std::string& action, SnapshotKind kind, StoreError& error);
    bool Keep(PendingSnapshot& pending, StoreError& error);
    void Discard(PendingSnapshot& pending);
    void Remove(int64_t id);
    void Prune(int64_t restoring = 0);

    std::optional<Snapshot> Take(const std::string& databasePath, const std::string& action, StoreError& error,
                                 SnapshotKind kind = SnapshotKind::Routine);
    std::vector<Snapshot> List() const;
    std::optional<Snapshot> Find(int64_t id) const;
    // Shape: a database of the program's shape; Content: integrity_check and the
    // counts; Whole: both.
    enum class CheckPart { Shape, Content, Whole };
    bool Check(const Snapshot& snapshot, StoreError& error, CheckPart part = CheckPart::Whole) const;
    // snapshotFirst false restores without keeping the present state (the
    // operator chose to go on without a snapshot). `before` receives the
    // snapshot of the present state when one was kept.
    bool Restore(int64_t id, const std::string& databasePath, bool snapshotFirst, StoreError& error,
                 std::optional<Snapshot>* before = nullptr);
    HistoryUsage Usage() const;

    const std::string& Directory() const { return directory_; }

private:
    // The copy's bytes written into `part` by a caller that holds the
    // database's lock, and the database's header as it lies.
    struct FileBytes {
        std::string_view header;
        std::function<bool(const std::string& part, StoreError& error)> write;
        // A failed write told as a failed copy by the online backup is.
        bool asBackup = false;
    };
    // fileBytes null: the copy is made by the engine's online backup.
    std::optional<PendingSnapshot> CopyWith(const std::string& databasePath, const std::string& action,
                                            SnapshotKind kind, const FileBytes* fileBytes, StoreError& error);
    bool CountsMatch(sqlite3* db, const Snapshot& target, const std::optional<PendingSnapshot>& present,
                     StoreError& error) const;
    std::vector<Snapshot> Scan(bool countUndescribed) const;
    std::optional<Snapshot> Read(int64_t id, bool countUndescribed) const;

    std::string directory_;
    size_t keep_;
    uint64_t budgetBytes_;
};

}  // namespace vornicle
