#pragma once
// The history of the database: a snapshot of CBC.db taken before every
// change of stored data, so that any change can be undone.
//
// Snapshots lie in history/ inside the data directory, each as two files:
//
// | file        | holds                                                           |
// |-------------|-----------------------------------------------------------------|
// | NNNNNN.db   | a copy of CBC.db made with SQLite's online backup (consistent   |
// |             | even while another program reads or writes the database)         |
// | NNNNNN.txt  | one line: time "yyyy-MM-dd HH:mm:ss" TAB action TAB consumption  |
// |             | rows TAB register rows, UTF-8                                    |
//
// NNNNNN is the snapshot's number, counting up from 1 and never reused while
// a newer one exists. A snapshot exists once both files do; files being
// written carry ".part" and are removed when left behind by a killed process.
// After each new snapshot the oldest are removed until at most `keep` remain
// within `budgetBytes` of disk; the newest is always kept.
//
// | operation | result                                                             |
// |-----------|--------------------------------------------------------------------|
// | Take      | the new snapshot; on failure nothing, with the reason (the caller   |
// |           | must then not change the database)                                 |
// | List      | every complete snapshot, newest first                              |
// | Restore   | the database holds exactly the snapshot's content (one transaction: |
// |           | all or nothing); NoSnapshot for an unknown number                  |
#include "store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornicle {

struct Snapshot {
    int64_t id = 0;
    std::string time;          // local time, "yyyy-MM-dd HH:mm:ss"
    std::string action;        // what it was taken before, e.g. "保存消费数据前"
    int64_t consumptionRows = 0;
    int64_t registerRows = 0;
    uint64_t bytes = 0;        // disk used by the snapshot
};

class History {
public:
    static constexpr size_t kDefaultKeep = 20;
    static constexpr uint64_t kDefaultBudgetBytes = 2ULL << 30;   // 2 GB

    explicit History(const std::string& dataDirectory, size_t keep = kDefaultKeep,
                     uint64_t budgetBytes = kDefaultBudgetBytes);

    std::optional<Snapshot> Take(const std::string& databasePath, const std::string& action, StoreError& error);
    std::vector<Snapshot> List() const;
    std::optional<Snapshot> Find(int64_t id) const;
    bool Restore(int64_t id, const std::string& databasePath, StoreError& error);

    const std::string& Directory() const { return directory_; }

private:
    void Prune() const;

    std::string directory_;
    size_t keep_;
    uint64_t budgetBytes_;
};

}  // namespace vornicle
