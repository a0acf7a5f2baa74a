#include "store/split_read.h"

#include "store/gathered_writes.h"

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

// Whether one of the statement's fields is named as a row id.
bool NamesTheRowId(sqlite3_stmt* stmt)
{
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        if (IsRowIdName(sqlite3_column_name(stmt, c)))
            return true;
    return false;
}

// Whether the statement gives the fields expected, none named as a row id.
bool SameFields(sqlite3_stmt* stmt, size_t fields)
{
    return static_cast<size_t>(sqlite3_column_count(stmt)) == fields && !NamesTheRowId(stmt);
}

bool InWalMode(sqlite3* db)
{
    Statement mode;
    if (!mode.Prepare(db, "PRAGMA main.journal_mode") || sqlite3_step(mode.stmt) != SQLITE_ROW)
        return true;   // unknown: as if it were
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0));
    return text == nullptr || base::EqualIgnoringAsciiCase(text, "wal");
}

// Whether select (a plain read of one table) reads the table itself, in row
// id order.
bool ScansTheTable(sqlite3* db, const std::string& select)
{
    Statement plan;
    if (!plan.Prepare(db, "EXPLAIN QUERY PLAN " + select))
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

// The first row id of the second part: the middle of the row ids, when they
// span at least minimumSpan.
bool MiddleRowId(sqlite3* db, const std::string& table, uint64_t minimumSpan, sqlite3_int64& middle)
{
    sqlite3_int64 low = 0;
    sqlite3_int64 high = 0;
    if (!EndRowId(db, table, "min", low) || !EndRowId(db, table, "max", high) || high <= low)
        return false;
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    if (span < minimumSpan)
        return false;
    middle = low + static_cast<sqlite3_int64>(span / 2) + 1;
    return true;
}

// Whether the split may read the database beside db: no transaction open
// on db, a named file, not in WAL mode.
bool SplitPossible(sqlite3* db)
{
    const char* file = sqlite3_db_filename(db, "main");
    return sqlite3_get_autocommit(db) != 0 && file != nullptr && *file != '\0' && !InWalMode(db);
}

// A part, "select WHERE range" with ?1 bound to middle, on a read-only
// connection of its own, stepped once: its read is taken at once (a read
// held on db keeps writers out) or not at all. firstRc: that step's result.
// False when it cannot be had so.
bool OpenPart(sqlite3* db, const std::string& select, const char* range, sqlite3_int64 middle, size_t fields,
              Connection& own, Statement& part, int& firstRc)
{
    // Read ahead in large pieces (gathered_writes.h).
    if (sqlite3_open_v2(sqlite3_db_filename(db, "main"), &own.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        GatheredWritesVfs())
            != SQLITE_OK
        || !part.Prepare(own.db, select + " WHERE " + range) || !SameFields(part.stmt, fields))
        return false;
    sqlite3_bind_int64(part.stmt, 1, middle);
    firstRc = sqlite3_step(part.stmt);
    return firstRc == SQLITE_ROW || firstRc == SQLITE_DONE;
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

// Reads both parts at once, each stepped once already (firstRc, secondRc):
// the first on the calling thread, the second on a thread of its own.
// Unavailable when no thread can be had (nothing was given then).
SplitRead ReadBothParts(sqlite3* firstDb, sqlite3_stmt* first, int firstRc, sqlite3* secondDb, sqlite3_stmt* second,
                        int secondRc, const std::vector<FieldKind>& kinds, std::span<const int> wanted,
                        const SplitRowSink& row, int64_t& rows, std::string& error, int& errorCode)
{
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
                secondEnd = GiveRows(second, secondRc, 1, kinds, wanted, row, secondRows);
                if (secondEnd != SQLITE_DONE) {
                    secondError = sqlite3_errmsg(secondDb);
                    secondCode = sqlite3_extended_errcode(secondDb);
                }
            });
        } catch (const std::system_error&) {
            return SplitRead::Unavailable;   // no thread to be had: read on one
        }
        struct Joiner {
            std::thread& thread;
            ~Joiner() { thread.join(); }
        } joiner{reader};
        firstEnd = GiveRows(first, firstRc, 0, kinds, wanted, row, firstRows);
    }
    rows = firstRows + secondRows;
    if (firstEnd != SQLITE_DONE) {
        error = std::string("read: ") + sqlite3_errmsg(firstDb);
        errorCode = sqlite3_extended_errcode(firstDb);
        return SplitRead::Failed;
    }
    if (secondEnd != SQLITE_DONE) {
        error = "read: " + secondError;
        errorCode = secondCode;
        return SplitRead::Failed;
    }
    return SplitRead::Done;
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
    const std::string select = "SELECT * FROM " + table;
    sqlite3_int64 middle = 0;
    Statement first;
    if (!SplitPossible(db) || !ScansTheTable(db, select) || !MiddleRowId(db, table, 1, middle)
        || !first.Prepare(db, select + " WHERE _rowid_ < ?1") || !SameFields(first.stmt, kinds.size()))
        return SplitRead::Unavailable;
    sqlite3_bind_int64(first.stmt, 1, middle);
    // The caller's record set holds the read the second connection joins.
    Connection other;
    Statement second;
    int secondRc = SQLITE_DONE;
    if (!OpenPart(db, select, "_rowid_ >= ?1", middle, kinds.size(), other, second, secondRc))
        return SplitRead::Unavailable;
    return ReadBothParts(db, first.stmt, sqlite3_step(first.stmt), other.db, second.stmt, secondRc, kinds, wanted,
                         row, rows, error, errorCode);
}

bool ReadTableFields(sqlite3* db, const std::string& table, std::span<const char* const> fields, int64_t splitSpan,
                     const SplitRowSink& row, int64_t& rows, std::string& error, int& errorCode)
{
    rows = 0;
    error.clear();
    errorCode = SQLITE_OK;
    const auto fail = [&](sqlite3* on) {
        error = std::string("read: ") + sqlite3_errmsg(on);
        errorCode = sqlite3_extended_errcode(on);
        return false;
    };
    // Every field of the table: the ones asked for must be among them (a
    // quoted name that is none would read as a text), and for the split
    // none may name the row id.
    Statement all;
    if (!all.Prepare(db, "SELECT * FROM " + table))
        return fail(db);
    std::string select = "SELECT ";
    for (size_t c = 0; c < fields.size(); ++c) {
        bool found = false;
        for (int f = 0; f < sqlite3_column_count(all.stmt) && !found; ++f) {
            const char* name = sqlite3_column_name(all.stmt, f);
            found = name != nullptr && base::EqualIgnoringAsciiCase(name, fields[c]);
        }
        if (!found) {
            error = std::string("read: no such field: ") + fields[c];
            errorCode = SQLITE_ERROR;
            return false;
        }
        select += (c == 0 ? "" : ",") + QuoteIdentifier(fields[c]);
    }
    // No index: the table's own order, whichever fields are read.
    select += " FROM " + table + " NOT INDEXED";
    Statement whole;
    if (!whole.Prepare(db, select))
        return fail(db);
    std::vector<FieldKind> kinds(fields.size());
    std::vector<int> wanted(fields.size());
    for (size_t c = 0; c < fields.size(); ++c) {
        kinds[c] = ClassifyDeclaredType(sqlite3_column_decltype(whole.stmt, static_cast<int>(c)));
        wanted[c] = static_cast<int>(c);
    }

    sqlite3_int64 middle = 0;
    Statement first;
    if (splitSpan > 0 && SplitPossible(db) && ScansTheTable(db, select) && !NamesTheRowId(all.stmt)
        && MiddleRowId(db, table, static_cast<uint64_t>(splitSpan), middle)
        && first.Prepare(db, select + " WHERE _rowid_ < ?1")) {
        sqlite3_bind_int64(first.stmt, 1, middle);
        // The first part's first step takes the read that the other
        // connections join; a first part without rows holds none, and the
        // table is then read in one. Each part is read on a connection of its
        // own where it can be, so that a read of a whole table does not fill
        // the caller's page cache (sized for its updates) to no use.
        const int firstRc = sqlite3_step(first.stmt);
        if (firstRc != SQLITE_ROW && firstRc != SQLITE_DONE)
            return fail(db);
        Connection low, high;
        Statement lowPart, highPart;
        int lowRc = SQLITE_DONE;
        int highRc = SQLITE_DONE;
        if (firstRc == SQLITE_ROW
            && OpenPart(db, select, "_rowid_ >= ?1", middle, fields.size(), high, highPart, highRc)) {
            const bool own = OpenPart(db, select, "_rowid_ < ?1", middle, fields.size(), low, lowPart, lowRc);
            const SplitRead read = own ? ReadBothParts(low.db, lowPart.stmt, lowRc, high.db, highPart.stmt, highRc,
                                                       kinds, wanted, row, rows, error, errorCode)
                                       : ReadBothParts(db, first.stmt, firstRc, high.db, highPart.stmt, highRc,
                                                       kinds, wanted, row, rows, error, errorCode);
            if (read != SplitRead::Unavailable)
                return read == SplitRead::Done;
        }
        sqlite3_reset(first.stmt);   // nothing given yet: its read ends here
    }
    const int end = GiveRows(whole.stmt, sqlite3_step(whole.stmt), 0, kinds, wanted, row, rows);
    return end == SQLITE_DONE || fail(db);
}

}  // namespace vornicle::store_detail
