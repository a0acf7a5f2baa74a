#include "store/split_read.h"

#include "store/sqlite_handles.h"

#include "base/ascii.h"

#include <cstring>
#include <system_error>
#include <thread>

namespace vornicle::store_detail {

namespace {

bool IsRowIdName(const char* name)
{
    return name != nullptr
           && (base::EqualIgnoringAsciiCase(name, "rowid") || base::EqualIgnoringAsciiCase(name, "_rowid_")
               || base::EqualIgnoringAsciiCase(name, "oid"));
}

// Whether the statement's fields are the table's, none named as a row id.
bool SameFields(sqlite3_stmt* stmt, size_t fields)
{
    if (static_cast<size_t>(sqlite3_column_count(stmt)) != fields)
        return false;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        if (IsRowIdName(sqlite3_column_name(stmt, c)))
            return false;
    return true;
}

bool InWalMode(sqlite3* db)
{
    Statement mode;
    if (!mode.Prepare(db, "PRAGMA main.journal_mode") || sqlite3_step(mode.stmt) != SQLITE_ROW)
        return true;   // unknown: as if it were
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0));
    return text == nullptr || base::EqualIgnoringAsciiCase(text, "wal");
}

// Whether the plain scan of the table reads the table itself, in row id order.
bool ScansTheTable(sqlite3* db, const std::string& table)
{
    Statement plan;
    if (!plan.Prepare(db, "EXPLAIN QUERY PLAN SELECT * FROM " + table))
        return false;
    int steps = 0;
    while (sqlite3_step(plan.stmt) == SQLITE_ROW) {
        const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(plan.stmt, 3));
        if (++steps > 1 || detail == nullptr || std::strncmp(detail, "SCAN ", 5) != 0
            || std::strstr(detail, "INDEX") != nullptr)
            return false;
    }
    return steps == 1;
}

// One end of the row ids (each found by one step down the table; min and
// max asked together would read every row).
bool EndRowId(sqlite3* db, const std::string& table, const char* end, sqlite3_int64& id)
{
    Statement query;
    if (!query.Prepare(db, std::string("SELECT ") + end + "(_rowid_) FROM " + table)
        || sqlite3_step(query.stmt) != SQLITE_ROW || sqlite3_column_type(query.stmt, 0) != SQLITE_INTEGER)
        return false;
    id = sqlite3_column_int64(query.stmt, 0);
    return true;
}

// The first row id of the second part: the middle of the row ids.
bool MiddleRowId(sqlite3* db, const std::string& table, sqlite3_int64& middle)
{
    sqlite3_int64 low = 0;
    sqlite3_int64 high = 0;
    if (!EndRowId(db, table, "min", low) || !EndRowId(db, table, "max", high) || high <= low)
        return false;
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    middle = low + static_cast<sqlite3_int64>(span / 2) + 1;
    return true;
}

// Gives the rows of a stepped statement (standing on its first row, or done)
// to row(part, ...); SQLITE_DONE at the end, else the error.
int GiveRows(sqlite3_stmt* stmt, int rc, int part, const std::vector<FieldKind>& kinds, std::span<const int> wanted,
             const SplitRowSink& row, int64_t& rows)
{
    std::vector<std::string> scratch(kinds.size());
    std::vector<std::string_view> cells(wanted.size());
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
        for (size_t c = 0; c < wanted.size(); ++c) {
            const int column = wanted[c];
            cells[c] = column < 0 ? std::string_view()
                                  : ColumnText(stmt, column, kinds[static_cast<size_t>(column)],
                                               scratch[static_cast<size_t>(column)]);
        }
        row(part, cells);
        ++rows;
    }
    return rc;
}

}  // namespace

SplitRead ReadTableInTwo(sqlite3* db, const std::string& table, const std::vector<FieldKind>& kinds,
                         std::span<const int> wanted, const SplitRowSink& row, int64_t& rows, std::string& error,
                         int& errorCode)
{
    rows = 0;
    error.clear();
    errorCode = SQLITE_OK;
    for (const int column : wanted)
        if (column >= static_cast<int>(kinds.size()))
            return SplitRead::Unavailable;
    const char* file = sqlite3_db_filename(db, "main");
    if (sqlite3_get_autocommit(db) == 0 || file == nullptr || *file == '\0' || InWalMode(db)
        || !ScansTheTable(db, table))
        return SplitRead::Unavailable;
    sqlite3_int64 middle = 0;
    Statement first;
    if (!MiddleRowId(db, table, middle) || !first.Prepare(db, "SELECT * FROM " + table + " WHERE _rowid_ < ?1")
        || !SameFields(first.stmt, kinds.size()))
        return SplitRead::Unavailable;
    sqlite3_bind_int64(first.stmt, 1, middle);

    // The second connection takes its read while the caller's is held, and
    // does not wait for it.
    Connection other;
    Statement second;
    if (sqlite3_open_v2(file, &other.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK
        || !second.Prepare(other.db, "SELECT * FROM " + table + " WHERE _rowid_ >= ?1")
        || !SameFields(second.stmt, kinds.size()))
        return SplitRead::Unavailable;
    sqlite3_bind_int64(second.stmt, 1, middle);
    const int secondFirst = sqlite3_step(second.stmt);
    if (secondFirst != SQLITE_ROW && secondFirst != SQLITE_DONE)
        return SplitRead::Unavailable;

    int64_t secondRows = 0;
    int secondEnd = SQLITE_DONE;
    std::string secondError;
    int secondCode = SQLITE_OK;
    int64_t firstRows = 0;
    int firstEnd = SQLITE_DONE;
    {
        std::thread reader;
        try {
            reader = std::thread([&] {
                secondEnd = GiveRows(second.stmt, secondFirst, 1, kinds, wanted, row, secondRows);
                if (secondEnd != SQLITE_DONE) {
                    secondError = sqlite3_errmsg(other.db);
                    secondCode = sqlite3_extended_errcode(other.db);
                }
            });
        } catch (const std::system_error&) {
            return SplitRead::Unavailable;   // no thread to be had: read on one
        }
        struct Joiner {
            std::thread& thread;
            ~Joiner() { thread.join(); }
        } joiner{reader};
        firstEnd = GiveRows(first.stmt, sqlite3_step(first.stmt), 0, kinds, wanted, row, firstRows);
    }
    rows = firstRows + secondRows;
    if (firstEnd != SQLITE_DONE) {
        error = std::string("read: ") + sqlite3_errmsg(db);
        errorCode = sqlite3_extended_errcode(db);
        return SplitRead::Failed;
    }
    if (secondEnd != SQLITE_DONE) {
        error = "read: " + secondError;
        errorCode = secondCode;
        return SplitRead::Failed;
    }
    return SplitRead::Done;
}

}  // namespace vornicle::store_detail
