#pragma once
// Whether a transaction changed the stored data, told by the values rather
// than by the rows a statement touched: a match run again writes every row
// with the values it holds, and a marking deletes its table of repeated
// numbers and puts the same rows back; neither changes anything stored.
//
// The connection's pre-update hook sees every row written (the row's id and
// its values before and after); the watch adds a 128-bit hash of each row
// that appears and subtracts that of each row that goes, so the sum is zero
// again exactly when the rows the transaction left are the rows it found
// (as multisets, per table; a false "unchanged" needs two 64-bit hashes to
// collide at once).
//
// | routine        | does                                                         |
// |----------------|--------------------------------------------------------------|
// | Start          | from now on the connection's writes are summed (sum zero)    |
// | Differs        | whether the sum is not zero: the stored rows differ          |
// | Stop           | the hook goes (a DELETE of a whole table is then the engine's |
// |                | fast truncation again, which a hook turns off)               |
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace vornicle::store_detail {

class ContentWatch {
public:
    ContentWatch() = default;
    ~ContentWatch() { Stop(); }
    ContentWatch(const ContentWatch&) = delete;
    ContentWatch& operator=(const ContentWatch&) = delete;

    void Start(sqlite3* db);
    bool Watching() const { return db_ != nullptr; }
    bool Differs() const { return unreadable_ || sum_[0] != 0 || sum_[1] != 0; }
    void Stop();

private:
    static void Hook(void* self, sqlite3* db, int op, const char* schema, const char* table, sqlite3_int64 oldKey,
                     sqlite3_int64 newKey);
    void AddRow(sqlite3* db, const char* table, sqlite3_int64 key, bool old, bool adding);

    sqlite3* db_ = nullptr;
    uint64_t sum_[2] = {0, 0};
    bool unreadable_ = false;   // a row that could not be read counts as a change
    std::string row_;   // the row being hashed, serialized
};

}  // namespace vornicle::store_detail
