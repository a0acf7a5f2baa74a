// The record store on SQLite.
//
// The record set keeps one prepared statement over its source and steps it
// as the position moves; nothing of the result is copied. The position is a
// row index, and the statement is brought to it only when a field is read,
// so MoveLast before appending costs one count query and no row reads. The
// record count is counted once (when first asked for, or before the first
// write through this store, whichever comes first) and then kept, as a static
// cursor's count is: it changes only by the records appended through AddNew.
// Appended records are read back by their row id.
#include "store/store_backend.h"

#include "store/content_watch.h"
#include "store/gathered_writes.h"
#include "store/keyed_lookup.h"
#include "store/page_restore.h"
#include "store/schema_check.h"
#include "store/split_read.h"
#include "store/sqlite_handles.h"
#include "store/store_error.h"
#include "store/value_text.h"

#include "base/ascii.h"
#include "base/platform.h"
#include "base/text_trim.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

namespace vornicle {

using store_detail::FieldKind;
using store_detail::QuoteIdentifier;

namespace {

constexpr int kBusyWaitMilliseconds = 5000;

// True when only blanks and semicolons are left.
bool OnlyBlanks(const char* tail)
{
    for (; tail != nullptr && *tail != '\0'; ++tail)
        if (!base::IsAsciiSpace(*tail) && *tail != ';')
            return false;
    return true;
}

}  // namespace

// The store's state, in three parts with one job each.
//
// Connection: the database handle, the record set's binding, the last
// failure, and the statements Execute keeps prepared.
struct StoreConnection {
    sqlite3* db = nullptr;
    bool bound = false;
    std::string lastError;
    StoreErrorKind lastKind = StoreErrorKind::None;
    std::string lastHolder;   // Busy: who holds the lock
    int64_t changes = 0;  // rows changed by the last Execute

    // Statements run through Execute, kept prepared by their text so that a
    // loop running the same statement for every row prepares (and rewrites)
    // it once.
    struct CachedStatement {
        std::string sql;        // as given
        bool rewritten = false; // Jet's forms rewritten for SQLite
        sqlite3_stmt* stmt = nullptr;
    };
    std::vector<CachedStatement> cache;  // newest last
    static constexpr size_t kCacheSize = 8;

    // The key tables of the keyed statement being run (keyed_lookup.h).
    std::vector<store_detail::KeyTablePtr> keyTables;
};

// Cursor: the open record set. Its invariants (checked by CheckInvariants in
// debug builds after every operation that moves or changes it):
//   closed (!open)   -> no query statement, no columns, at the end, nothing
//                       appended, no record being added;
//   open             -> a query statement; names, kinds and scratch hold one
//                       entry per column;
//   counted          -> baseCount >= 0, and the query stands before row
//                       baseCount (queryRow < baseCount);
//   on a record      -> !atEnd and 0 <= position < Total() (Total counts the
//                       rows at open, the appended ones and the one being added);
//   appended records -> only on a table (table not empty), and only after the
//                       count was fixed (baseCount >= 0): rows written through
//                       the store never change the count of the rows at open.
struct StoreCursor {
    bool open = false;
    sqlite3_stmt* query = nullptr;  // the source, stepped as the position moves
    std::string querySql;           // for the count
    std::vector<std::string> queryParameters;
    std::string table;              // quoted table name when opened by name
    int columns = 0;
    std::vector<std::string> names;
    std::vector<FieldKind> kinds;
    std::vector<std::string> scratch;  // converted texts of the current record

    int64_t queryRow = -1;   // row the query statement stands on, -1 before the first
    int64_t baseCount = -1;  // rows of the source at open, -1 until counted
    int64_t position = 0;    // current row when !atEnd
    bool atEnd = true;
    sqlite3_int64 changesAtOpen = 0;  // the connection's total changes when opened
    uint64_t queryResets = 0;         // times the query let go of its read
    int64_t countedInRead = -1;       // queryResets when counted while the query read, else -1
    std::vector<sqlite3_int64> appended;  // row ids of records saved through AddNew
    sqlite3_stmt* rowById = nullptr;
    sqlite3_int64 rowByIdLoaded = 0;
    bool rowByIdValid = false;
};

// Pending record: the record being added (AddNew until it is saved). While
// one is pending the cursor is open on a table, counted, and stands on it as
// its last record; values, written and isNull hold one entry per column.
struct StorePendingRecord {
    bool pending = false;
    int64_t positionBeforeAdd = 0;
    bool atEndBeforeAdd = true;
    std::vector<std::string> values;
    std::vector<char> written;
    std::vector<char> isNull;
    sqlite3_stmt* insert = nullptr;
    std::vector<char> insertColumns;  // which fields the prepared INSERT names
    // AppendRecords: an INSERT of batchRows records of batchWidth fields
    // from batchFirst on.
    sqlite3_stmt* batchInsert = nullptr;
    int batchRows = 0;
    int batchWidth = -1;
    int batchFirst = -1;
};

// The store on an SQLite file.
class SqliteStore final : public StoreBackend {
public:
    SqliteStore();
    ~SqliteStore() override;

    int Connect(const std::string& path, const std::string& password) override;
    bool ExecuteWithParameters(const std::string& sql, const std::vector<std::string>& parameters) override;
    int64_t ChangedRows() const override;
    int64_t TotalChanges() const override;
    bool QueryValue(const std::string& sql, const std::vector<std::string>& parameters, std::string& out) override;
    bool Connected() const override;
    int64_t DataVersion() override;
    bool BindConnection() override;
    bool Open(const std::string& source, OpenKind kind) override;
    bool OpenWithParameters(const std::string& sql, const std::vector<std::string>& parameters) override;
    void Close() override;
    int64_t RecordCount() override;
    bool AtEnd() override;
    bool MoveFirst() override;
    bool MoveNext() override;
    bool MoveLast() override;
    bool AddNew() override;
    bool WriteField(int ordinal, std::string_view text) override;
    bool Update() override;
    bool AppendRecords(int64_t count, int firstOrdinal,
                       const std::function<void(int64_t, std::vector<std::string_view>&)>& cells) override;
    int FieldIndex(std::string_view name) const override;
    bool ReadFieldAt(int column, std::string_view& out) override;
    bool ReadFieldsAt(std::span<const int> columns, std::span<std::string_view> out) override;
    bool ReadToEnd(std::span<const int> columns,
                   const std::function<void(int, std::span<const std::string_view>)>& row) override;
    bool ReadTableFields(const std::string& table, std::span<const char* const> fields,
                         const RecordStore::RowSink& row, bool byId) override;
    void EndReads() override;
    bool Begin() override;
    bool Commit() override;
    bool Rollback() override;
    bool WatchContent() override;
    bool ContentDiffers() override;
    bool ReadCommittedHeader(const std::string& databasePath, std::string& header) override;
    bool CopyCommittedFile(const std::string& path, StoreError& error) override;
    std::string LastError() const override;
    StoreError LastFailure() const override;
    void NoteFailure(const std::string& text) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    store_detail::ContentWatch watch_;   // declared after impl_: unhooked before the connection closes
};

struct SqliteStore::Impl : StoreConnection, StoreCursor, StorePendingRecord {
    int64_t Total() const { return baseCount + static_cast<int64_t>(appended.size()) + (pending ? 1 : 0); }

    // Checks the invariants when an operation ends.
    struct InvariantCheck {
        const Impl& impl;
        ~InvariantCheck() { impl.CheckInvariants(); }
    };

    // The invariants above; compiled only into debug builds.
    void CheckInvariants() const
    {
#ifndef NDEBUG
        const auto n = static_cast<size_t>(columns);
        if (!open) {
            assert(query == nullptr && columns == 0 && atEnd && appended.empty() && !pending);
            return;
        }
        assert(query != nullptr && names.size() == n && kinds.size() == n && scratch.size() == n);
        assert(queryRow >= -1);
        assert(baseCount < 0 || queryRow < baseCount);
        assert(appended.empty() || (!table.empty() && baseCount >= 0));
        if (!atEnd)
            assert(position >= 0 && (baseCount < 0 || position < Total()));
        if (pending)
            assert(!table.empty() && baseCount >= 0 && values.size() == n && written.size() == n
                   && isNull.size() == n && !atEnd && position == Total() - 1);
#endif
    }

    ~Impl()
    {
        CloseRecordSet();
        ClearCache();
        if (db != nullptr)
            sqlite3_close_v2(db);
    }

    bool Fail(const std::string& message, StoreErrorKind kind = StoreErrorKind::RecordSet)
    {
        lastError = message;
        lastKind = kind;
        lastHolder.clear();
        if (kind == StoreErrorKind::Busy && db != nullptr)
            if (const char* file = sqlite3_db_filename(db, "main"); file != nullptr && *file != '\0')
                lastHolder = DescribeLockHolders(file);
        return false;
    }
    bool FailDb(const char* what)
    {
        if (db == nullptr)
            return Fail(std::string(what) + ": no database connection", StoreErrorKind::NotConnected);
        const std::string message = sqlite3_errmsg(db);
        return FailCode(sqlite3_extended_errcode(db), message, std::string(what) + ": " + message);
    }
    // A failure the engine reported as `code` with `message`; text is what
    // LastError tells.
    bool FailCode(int code, const std::string& message, const std::string& text)
    {
        const StoreErrorKind kind = StoreErrorKindOfSqlite(code, message);
        return Fail(text, kind == StoreErrorKind::None ? StoreErrorKind::Other : kind);
    }

    void ClearCache()
    {
        for (CachedStatement& c : cache)
            sqlite3_finalize(c.stmt);
        cache.clear();
    }

    // A prepared statement for sql (Jet rewritten when `rewrite`) from the
    // cache (reset, bindings cleared), or newly prepared and cached. Null on
    // failure.
    sqlite3_stmt* PrepareCached(const std::string& sql, bool rewrite = false)
    {
        for (size_t i = 0; i < cache.size(); ++i) {
            if (cache[i].rewritten == rewrite && cache[i].sql == sql) {
                sqlite3_stmt* stmt = cache[i].stmt;
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
                return stmt;
            }
        }
        sqlite3_stmt* stmt = Prepare(rewrite ? RewriteJetStatement(sql) : sql);
        if (stmt == nullptr)
            return nullptr;
        if (cache.size() >= kCacheSize) {
            sqlite3_finalize(cache.front().stmt);
            cache.erase(cache.begin());
        }
        cache.push_back({sql, rewrite, stmt});
        return stmt;
    }

    void CloseRecordSet()
    {
        sqlite3_finalize(query);
        sqlite3_finalize(rowById);
        sqlite3_finalize(insert);
        sqlite3_finalize(batchInsert);
        query = rowById = insert = batchInsert = nullptr;
        batchRows = 0;
        batchWidth = batchFirst = -1;
        open = false;
        querySql.clear();
        queryParameters.clear();
        table.clear();
        columns = 0;
        names.clear();
        kinds.clear();
        scratch.clear();
        queryRow = -1;
        baseCount = -1;
        countedInRead = -1;
        position = 0;
        atEnd = true;
        appended.clear();
        appended.shrink_to_fit();
        rowByIdValid = false;
        pending = false;
        values.clear();
        written.clear();
        isNull.clear();
        insertColumns.clear();
    }

    // Prepares exactly one statement; trailing text other than blanks and
    // semicolons is refused so that no second statement can ride along.
    sqlite3_stmt* Prepare(const std::string& sql)
    {
        if (db == nullptr) {
            Fail("no database connection", StoreErrorKind::NotConnected);
            return nullptr;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
            FailDb("prepare");
            sqlite3_finalize(stmt);
            return nullptr;
        }
        if (stmt == nullptr) {
            Fail("empty statement", StoreErrorKind::Statement);
            return nullptr;
        }
        if (!OnlyBlanks(tail)) {
            sqlite3_finalize(stmt);
            Fail("more than one statement", StoreErrorKind::Statement);
            return nullptr;
        }
        return stmt;
    }

    bool Bind(sqlite3_stmt* stmt, const std::vector<std::string>& parameters)
    {
        if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(parameters.size()))
            return Fail("the statement has " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                            " parameters, " + std::to_string(parameters.size()) + " given",
                        StoreErrorKind::Statement);
        for (size_t i = 0; i < parameters.size(); ++i)
            if (sqlite3_bind_text(stmt, static_cast<int>(i) + 1, parameters[i].data(),
                                  static_cast<int>(parameters[i].size()), SQLITE_TRANSIENT) != SQLITE_OK)
                return FailDb("bind");
        return true;
    }

    // Runs a statement to its end; a query only as far as its first row.
    bool Run(sqlite3_stmt* stmt)
    {
        const bool ok = Step(stmt);
        sqlite3_finalize(stmt);
        return ok;
    }
    // The same for a cached statement, which is reset rather than finalized.
    bool Step(sqlite3_stmt* stmt)
    {
        const bool query = sqlite3_stmt_readonly(stmt) != 0;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && !query) {
        }
        const bool ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
        if (!ok)
            FailDb("execute");
        changes = ok && !query ? sqlite3_changes64(db) : 0;
        sqlite3_reset(stmt);
        return ok;
    }

    // The count of the source, from a count query (or by stepping a second
    // statement when the source cannot be wrapped).
    int64_t CountSource()
    {
        countedInRead = queryRow >= 0 ? static_cast<int64_t>(queryResets) : -1;
        std::string sql = querySql;
        while (!sql.empty() && (base::IsAsciiSpace(sql.back()) || sql.back() == ';'))
            sql.pop_back();
        sqlite3_stmt* stmt = nullptr;
        const std::string countSql = table.empty() ? "SELECT count(*) FROM (" + sql + "\n)" : "SELECT count(*) FROM " + table;
        if (sqlite3_prepare_v2(db, countSql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt != nullptr &&
            Bind(stmt, queryParameters)) {
            int64_t n = -1;
            if (sqlite3_step(stmt) == SQLITE_ROW)
                n = sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
            if (n >= 0)
                return n;
        } else {
            sqlite3_finalize(stmt);
        }
        stmt = Prepare(querySql);
        if (stmt == nullptr || !Bind(stmt, queryParameters)) {
            sqlite3_finalize(stmt);
            return -1;
        }
        int64_t n = 0;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            ++n;
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            FailDb("count");
            return -1;
        }
        return n;
    }

    // Fixes the count before anything is written through this store, so a
    // later count is still the count at open.
    void FreezeCount()
    {
        if (open && baseCount < 0) {
            baseCount = CountSource();
            if (baseCount < 0)
                baseCount = queryRow + 1;  // count unavailable: what is known to exist
        }
    }

    // Puts the query statement back before its first row; its read ends.
    void ResetQuery()
    {
        sqlite3_reset(query);
        queryRow = -1;
        ++queryResets;
    }

    // Brings the query statement onto row `row`: SQLITE_ROW when there,
    // SQLITE_DONE when the source has fewer rows, else the error.
    int StepTo(int64_t row)
    {
        if (queryRow > row)
            ResetQuery();
        while (queryRow < row) {
            const int rc = sqlite3_step(query);
            if (rc != SQLITE_ROW) {
                if (rc != SQLITE_DONE)
                    FailDb("read");
                ResetQuery();
                return rc == SQLITE_DONE ? SQLITE_DONE : rc;
            }
            ++queryRow;
        }
        return SQLITE_ROW;
    }

    // Releases the query statement's hold on the database (before a commit
    // or rollback); it steps back to the position when next read.
    void ParkQuery()
    {
        if (query != nullptr && queryRow >= 0)
            ResetQuery();
        if (rowById != nullptr) {
            sqlite3_reset(rowById);
            rowByIdValid = false;
        }
    }

    // Reads column `column` of the current record into out.
    bool ReadColumn(int column, std::string_view& out)
    {
        out = {};
        if (!open) {
            return Fail("the record set is closed");
        }
        if (atEnd) {
            return Fail("no current record");
        }
        if (column < 0 || column >= columns) {
            return Fail("no such field");
        }
        std::string& buf = scratch[static_cast<size_t>(column)];
        if (pending) {
            const auto c = static_cast<size_t>(column);
            out = store_detail::TextValue(values[c], !written[c] || isNull[c], kinds[c], buf);
            return true;
        }
        if (baseCount < 0 || position < baseCount) {
            const int rc = StepTo(position);
            if (rc != SQLITE_ROW) {
                if (rc == SQLITE_DONE)
                    Fail("the record no longer exists");
                return false;
            }
            out = store_detail::ColumnText(query, column, kinds[static_cast<size_t>(column)], buf);
            return true;
        }
        const sqlite3_int64 id = appended[static_cast<size_t>(position - baseCount)];
        if (!rowByIdValid || rowByIdLoaded != id) {
            if (rowById == nullptr) {
                rowById = Prepare("SELECT * FROM " + table + " WHERE rowid=?");
                if (rowById == nullptr)
                    return false;
            }
            sqlite3_reset(rowById);
            sqlite3_bind_int64(rowById, 1, id);
            rowByIdValid = false;
            if (sqlite3_step(rowById) != SQLITE_ROW) {
                sqlite3_reset(rowById);
                return Fail("the record no longer exists");
            }
            rowByIdValid = true;
            rowByIdLoaded = id;
        }
        if (column >= sqlite3_column_count(rowById))
            return false;
        out = store_detail::ColumnText(rowById, column, kinds[static_cast<size_t>(column)], buf);
        return true;
    }

    // Saves the record being added. On failure it is discarded and the
    // position returns to where it was before AddNew.
    bool SavePending()
    {
        if (!pending)
            return true;
        bool ok = false;
        if (insert == nullptr || insertColumns != written) {
            sqlite3_finalize(insert);
            insert = nullptr;
            std::string sql = "INSERT INTO " + table;
            std::string list, marks;
            for (int c = 0; c < columns; ++c) {
                if (!written[static_cast<size_t>(c)])
                    continue;
                if (!list.empty()) {
                    list += ',';
                    marks += ',';
                }
                list += QuoteIdentifier(names[static_cast<size_t>(c)]);
                marks += '?';
            }
            sql += list.empty() ? std::string(" DEFAULT VALUES") : " (" + list + ") VALUES (" + marks + ")";
            insert = Prepare(sql);
            insertColumns = written;
        }
        if (insert != nullptr) {
            int parameter = 1;
            for (int c = 0; c < columns; ++c) {
                const auto i = static_cast<size_t>(c);
                if (!written[i])
                    continue;
                if (isNull[i])
                    sqlite3_bind_null(insert, parameter);
                else
                    sqlite3_bind_text(insert, parameter, values[i].data(), static_cast<int>(values[i].size()),
                                      SQLITE_STATIC);
                ++parameter;
            }
            ok = sqlite3_step(insert) == SQLITE_DONE;
            if (!ok)
                FailDb("save the new record");
            sqlite3_reset(insert);
        }
        pending = false;
        if (ok) {
            appended.push_back(sqlite3_last_insert_rowid(db));
            position = baseCount + static_cast<int64_t>(appended.size()) - 1;
            atEnd = false;
        } else {
            position = positionBeforeAdd;
            atEnd = atEndBeforeAdd;
        }
        return ok;
    }

    // Runs a keyed statement with its lookups hashed: 1 when it ran, 0 when
    // it failed, -1 when the form does not apply to these tables (the
    // statement is then run as written). The keys are read and the rows
    // changed in one transaction, so no other writer comes between.
    int ExecuteKeyed(const store_detail::KeyedStatement& keyed)
    {
        if (db == nullptr)
            return -1;
        const bool own = sqlite3_get_autocommit(db) != 0;
        if (own && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            FailDb("begin");
            return 0;
        }
        const auto endOwn = [this, own](bool ok) {
            if (!own)
                return ok;
            ParkQuery();
            if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
                return true;
            if (ok)
                FailDb("commit");
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        };
        std::string error;
        store_detail::KeyTablePtr table = store_detail::BuildKeyTable(db, keyed, error);
        if (!table) {
            if (error.empty()) {
                endOwn(true);
                return -1;
            }
            FailCode(sqlite3_extended_errcode(db), error, error);
            endOwn(false);
            return 0;
        }
        keyTables.clear();
        keyTables.push_back(std::move(table));
        sqlite3_stmt* stmt = PrepareCached(store_detail::KeyedSql(keyed, 0));
        bool ok = stmt != nullptr;
        if (ok) {
            FreezeCount();
            ok = Step(stmt);
        }
        keyTables.clear();
        const int64_t changed = changes;
        ok = endOwn(ok);
        changes = ok ? changed : 0;
        return ok ? 1 : 0;
    }

    // Inserts `rows` records of the fields first.. (cells record after
    // record; an empty cell is NULL) with one statement, keeping their row ids.
    bool InsertBatch(int first, int width, int rows, const std::vector<std::string_view>& cells)
    {
        if (batchInsert == nullptr || batchRows != rows || batchWidth != width || batchFirst != first) {
            sqlite3_finalize(batchInsert);
            batchInsert = nullptr;
            std::string sql = "INSERT INTO " + table;
            if (width == 0) {
                sql += " DEFAULT VALUES";
            } else {
                std::string list, marks = "(";
                for (int c = 0; c < width; ++c) {
                    if (c != 0) {
                        list += ',';
                        marks += ',';
                    }
                    list += QuoteIdentifier(names[static_cast<size_t>(first + c)]);
                    marks += '?';
                }
                marks += ')';
                sql += " (" + list + ") VALUES ";
                for (int r = 0; r < rows; ++r) {
                    if (r != 0)
                        sql += ',';
                    sql += marks;
                }
            }
            sql += " RETURNING rowid";
            batchInsert = Prepare(sql);
            if (batchInsert == nullptr)
                return false;
            batchRows = rows;
            batchWidth = width;
            batchFirst = first;
        }
        for (size_t k = 0; k < cells.size(); ++k) {
            const std::string_view text = cells[k];
            if (text.empty())
                sqlite3_bind_null(batchInsert, static_cast<int>(k) + 1);
            else
                sqlite3_bind_text(batchInsert, static_cast<int>(k) + 1, text.data(), static_cast<int>(text.size()),
                                  SQLITE_STATIC);
        }
        const size_t before = appended.size();
        int rc;
        while ((rc = sqlite3_step(batchInsert)) == SQLITE_ROW)
            appended.push_back(sqlite3_column_int64(batchInsert, 0));
        sqlite3_reset(batchInsert);
        sqlite3_clear_bindings(batchInsert);
        if (rc != SQLITE_DONE || appended.size() - before != static_cast<size_t>(rows)) {
            appended.resize(before);
            return rc != SQLITE_DONE ? FailDb("save the new record") : Fail("save the new record");
        }
        position = baseCount + static_cast<int64_t>(appended.size()) - 1;
        atEnd = false;
        return true;
    }

    bool PrepareOpen(sqlite3_stmt* stmt, const std::string& sql, const std::vector<std::string>& parameters,
                     const std::string& tableName)
    {
        query = stmt;
        querySql = sql;
        queryParameters = parameters;
        table = tableName;
        columns = sqlite3_column_count(stmt);
        names.resize(static_cast<size_t>(columns));
        kinds.resize(static_cast<size_t>(columns));
        scratch.assign(static_cast<size_t>(columns), std::string());
        for (int c = 0; c < columns; ++c) {
            const char* name = sqlite3_column_name(stmt, c);
            names[static_cast<size_t>(c)] = name ? name : "";
            kinds[static_cast<size_t>(c)] = store_detail::ClassifyDeclaredType(sqlite3_column_decltype(stmt, c));
        }
        open = true;
        changesAtOpen = sqlite3_total_changes64(db);
        const int rc = StepTo(0);
        if (rc == SQLITE_ROW) {
            position = 0;
            atEnd = false;
            return true;
        }
        if (rc == SQLITE_DONE) {
            baseCount = 0;
            atEnd = true;
            return true;
        }
        CloseRecordSet();
        return false;
    }
};

SqliteStore::SqliteStore() : impl_(std::make_unique<Impl>()) {}
SqliteStore::~SqliteStore() = default;

std::unique_ptr<StoreBackend> MakeSqliteBackend() { return std::make_unique<SqliteStore>(); }

int SqliteStore::Connect(const std::string& path, const std::string& password)
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    d.CloseRecordSet();
    d.ClearCache();
    watch_.Stop();
    if (d.db != nullptr) {
        sqlite3_close_v2(d.db);
        d.db = nullptr;
    }
    d.lastError.clear();
    d.lastKind = StoreErrorKind::None;
    if (!password.empty()) {
        d.Fail("database passwords are not supported", StoreErrorKind::Permission);
        return 0;
    }
    // An empty file would pass for an empty database; it is not one.
    base::FileStatus st;
    if (base::StatusOf(path, st) != 0) {
        d.Fail(path + ": no database file", StoreErrorKind::Missing);
        return 0;
    }
    if (st.type != base::FileType::Regular || st.size == 0) {
        d.Fail(path + ": not a database file", StoreErrorKind::Damaged);
        return 0;
    }
    // The engine's memory statistics take a process-wide lock around every
    // allocation, and nothing here reads them. They can be switched off only
    // before the engine's first use in the process; later this is refused,
    // which changes nothing.
    static const bool withoutMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)withoutMemoryStatistics;
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a missing file stays missing. The store is used
    // by one thread at a time, so the connection needs no mutex of its own.
    // Its writes to the file and the journal are gathered (gathered_writes.h).
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   store_detail::GatheredWritesVfs());
    if (rc != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : "cannot open";
        d.Fail(path + ": " + message, StoreErrorKindOfSqlite(db ? sqlite3_extended_errcode(db) : rc, message));
        sqlite3_close(db);
        return 0;
    }
    // Another program writing the database holds it for a moment; every
    // statement, the first included, waits that long for it.
    sqlite3_busy_timeout(db, kBusyWaitMilliseconds);
    store_detail::RegisterKeyFunctions(db, &d.keyTables);
    // Reading the schema proves the file is a database.
    sqlite3_stmt* stmt = nullptr;
    const bool ok = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK &&
                    sqlite3_step(stmt) == SQLITE_ROW;
    if (!ok) {
        const std::string message = sqlite3_errmsg(db);
        d.Fail(path + ": " + message, StoreErrorKindOfSqlite(sqlite3_extended_errcode(db), message));
        if (d.lastKind == StoreErrorKind::Busy)
            d.lastHolder = DescribeLockHolders(path);
    }
    sqlite3_finalize(stmt);
    // A database without the tables and fields the program reads and
    // writes is refused before anything is read from it or written to it.
    if (ok) {
        if (const std::string differs = store_detail::SchemaDifferences(db); !differs.empty()) {
            d.Fail(differs, StoreErrorKind::SchemaMismatch);
            sqlite3_close(db);
            return 0;
        }
    }
    if (!ok) {
        sqlite3_close(db);
        return 0;
    }
    // A month updated in place (the duplicate flags, the matches) fits in the
    // page cache, and sorting a month's numbers stays in memory. The file is
    // not mapped: a read error on a mapped file (a network share gone, a
    // removed stick) kills the program with SIGBUS where a read reports it,
    // for about 4% of a step's time.
    sqlite3_exec(db, "PRAGMA cache_size=-262144; PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    d.db = db;
    return 1;
}

bool SqliteStore::ExecuteWithParameters(const std::string& sql, const std::vector<std::string>& parameters)
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    d.changes = 0;
    if (parameters.empty()) {
        if (const auto keyed = store_detail::ParseKeyedStatement(sql)) {
            const int ran = d.ExecuteKeyed(*keyed);
            if (ran >= 0)
                return ran == 1;
        }
    }
    sqlite3_stmt* stmt = d.PrepareCached(sql, true);
    if (stmt == nullptr)
        return false;
    if (!d.Bind(stmt, parameters))
        return false;
    if (sqlite3_stmt_readonly(stmt) == 0)
        d.FreezeCount();
    const bool ok = d.Step(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
}

int64_t SqliteStore::ChangedRows() const { return impl_->changes; }

int64_t SqliteStore::TotalChanges() const
{
    return impl_->db != nullptr ? static_cast<int64_t>(sqlite3_total_changes64(impl_->db)) : 0;
}

bool SqliteStore::QueryValue(const std::string& sql, const std::vector<std::string>& parameters, std::string& out)
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    out.clear();
    sqlite3_stmt* stmt = d.PrepareCached(sql);
    if (stmt == nullptr || !d.Bind(stmt, parameters))
        return false;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && sqlite3_column_count(stmt) > 0) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (text != nullptr)
            out.assign(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    const bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (!ok)
        d.FailDb("query");
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
}


bool SqliteStore::BindConnection()
{
    impl_->bound = true;
    return true;
}


bool SqliteStore::Open(const std::string& source, OpenKind kind)
{
    if (kind == OpenKind::SqlText)
        return OpenWithParameters(source, {});
    Impl& d = *impl_;
    if (!d.bound)
        return d.Fail("the record set is not bound to the connection", StoreErrorKind::NotConnected);
    d.CloseRecordSet();
    // A table name is given with blanks around it and in [], "" or `` quotes.
    const std::string table = QuoteIdentifier(base::TrimAndUnquote(source));
    const std::string sql = "SELECT * FROM " + table;
    sqlite3_stmt* stmt = d.Prepare(sql);
    if (stmt == nullptr)
        return false;
    return d.PrepareOpen(stmt, sql, {}, table);
}

bool SqliteStore::OpenWithParameters(const std::string& sql, const std::vector<std::string>& parameters)
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.bound)
        return d.Fail("the record set is not bound to the connection", StoreErrorKind::NotConnected);
    d.CloseRecordSet();
    const std::string text = RewriteJetStatement(sql);
    sqlite3_stmt* stmt = d.Prepare(text);
    if (stmt == nullptr)
        return false;
    if (!d.Bind(stmt, parameters)) {
        sqlite3_finalize(stmt);
        return false;
    }
    // A statement without a result is carried out; the record set stays closed.
    if (sqlite3_column_count(stmt) == 0)
        return d.Run(stmt);
    return d.PrepareOpen(stmt, text, parameters, {});
}

void SqliteStore::Close()
{
    impl_->CloseRecordSet();
    impl_->CheckInvariants();
}


int64_t SqliteStore::RecordCount()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open)
        return -1;
    if (d.baseCount < 0) {
        const int64_t n = d.CountSource();
        if (n < 0)
            return -1;  // the engine could not tell
        d.baseCount = n;
    }
    return d.Total();
}

bool SqliteStore::AtEnd()
{
    const Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    return !d.open || d.atEnd;
}

bool SqliteStore::MoveFirst()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open || !d.SavePending())
        return false;
    if (d.baseCount < 0) {
        // Not yet counted: nothing was written since the open, so the source
        // itself tells whether a first row exists.
        const int rc = d.StepTo(0);
        if (rc != SQLITE_ROW) {
            if (rc == SQLITE_DONE)
                d.baseCount = 0;
            return false;
        }
    } else if (d.Total() == 0) {
        return d.Fail("no records");
    }
    d.position = 0;
    d.atEnd = false;
    return true;
}

bool SqliteStore::MoveNext()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open || !d.SavePending())
        return false;
    if (d.atEnd)
        return d.Fail("at the end of the record set");
    const int64_t next = d.position + 1;
    if (d.baseCount >= 0) {
        if (next >= d.Total())
            d.atEnd = true;
        else
            d.position = next;
        return true;
    }
    const int rc = d.StepTo(next);
    if (rc == SQLITE_ROW) {
        d.position = next;
        return true;
    }
    // The end of the source; a read error ends it too, so that no loop waits
    // for an end that never comes.
    d.baseCount = next;
    d.atEnd = true;
    return rc == SQLITE_DONE;
}

bool SqliteStore::MoveLast()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open || !d.SavePending())
        return false;
    d.FreezeCount();
    const int64_t total = d.Total();
    if (total <= 0)
        return d.Fail("no records");
    d.position = total - 1;
    d.atEnd = false;
    return true;
}

bool SqliteStore::AddNew()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open)
        return d.Fail("the record set is closed");
    if (d.table.empty())
        return d.Fail("records can be added only to a record set opened on a table");
    if (!d.SavePending())
        return false;
    d.FreezeCount();
    const auto n = static_cast<size_t>(d.columns);
    if (d.values.size() != n) {
        d.values.assign(n, std::string());
        d.written.assign(n, 0);
        d.isNull.assign(n, 1);
    } else {
        std::fill(d.written.begin(), d.written.end(), 0);
        std::fill(d.isNull.begin(), d.isNull.end(), 1);
    }
    d.positionBeforeAdd = d.position;
    d.atEndBeforeAdd = d.atEnd;
    d.pending = true;
    d.position = d.Total() - 1;
    d.atEnd = false;
    return true;
}

bool SqliteStore::WriteField(int ordinal, std::string_view text)
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open || !d.pending)
        return d.Fail("no record being added");
    if (ordinal < 0 || ordinal >= d.columns)
        return d.Fail("field ordinal " + std::to_string(ordinal) + " out of range");
    const auto i = static_cast<size_t>(ordinal);
    d.written[i] = 1;
    d.isNull[i] = text.empty() ? 1 : 0;
    d.values[i].assign(text);
    return true;
}

bool SqliteStore::Update()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open)
        return d.Fail("the record set is closed");
    return d.SavePending();
}

bool SqliteStore::AppendRecords(int64_t count, int firstOrdinal,
                                const std::function<void(int64_t, std::vector<std::string_view>&)>& cells)
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open)
        return d.Fail("the record set is closed");
    if (count > 0 && d.table.empty())
        return d.Fail("records can be added only to a record set opened on a table");
    if (!d.SavePending())
        return false;
    if (count <= 0)
        return true;
    d.FreezeCount();
    // As many records to a statement as its parameters allow, up to 64.
    const int limit = std::max(1, sqlite3_limit(d.db, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    std::vector<std::string_view> row;
    std::vector<std::string_view> batch;
    int width = -1;
    int rows = 0;
    for (int64_t i = 0; i < count; ++i) {
        cells(i, row);
        const int w = static_cast<int>(row.size());
        if (w != width && rows > 0) {
            if (!d.InsertBatch(firstOrdinal, width, rows, batch))
                return false;
            batch.clear();
            rows = 0;
        }
        width = w;
        if (firstOrdinal < 0 || (w > 0 && firstOrdinal + w > d.columns))
            return d.Fail("field ordinal " + std::to_string(firstOrdinal + w - 1) + " out of range");
        batch.insert(batch.end(), row.begin(), row.end());
        ++rows;
        const int perStatement = w == 0 ? 1 : std::clamp(limit / w, 1, 64);
        if (rows == perStatement) {
            if (!d.InsertBatch(firstOrdinal, width, rows, batch))
                return false;
            batch.clear();
            rows = 0;
        }
    }
    return rows == 0 || d.InsertBatch(firstOrdinal, width, rows, batch);
}



int SqliteStore::FieldIndex(std::string_view name) const
{
    const Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    for (int c = 0; c < d.columns; ++c)
        if (base::EqualIgnoringAsciiCase(d.names[static_cast<size_t>(c)], name))
            return c;
    return -1;
}



bool SqliteStore::ReadFieldAt(int column, std::string_view& out) { return impl_->ReadColumn(column, out); }

bool SqliteStore::ReadFieldsAt(std::span<const int> columns, std::span<std::string_view> out)
{
    Impl& d = *impl_;
    // A record of the source read directly: one step to it, then the cells.
    if (d.open && !d.atEnd && !d.pending && (d.baseCount < 0 || d.position < d.baseCount)
        && d.StepTo(d.position) == SQLITE_ROW) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const int column = columns[c];
            if (column < 0) {
                out[c] = {};
            } else if (column < d.columns) {
                out[c] = store_detail::ColumnText(d.query, column, d.kinds[static_cast<size_t>(column)],
                                                  d.scratch[static_cast<size_t>(column)]);
            } else {
                out[c] = {};
                return d.Fail("no such field");
            }
        }
        return true;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
        out[c] = {};
        if (columns[c] >= 0 && !d.ReadColumn(columns[c], out[c]))
            return false;
    }
    return true;
}

bool SqliteStore::ReadToEnd(std::span<const int> columns,
                            const std::function<void(int part, std::span<const std::string_view> cells)>& row)
{
    // The whole result is read: its read ends with it, so that nobody waits
    // on this connection while the rows are looked at.
    struct EndRead {
        Impl& d;
        ~EndRead() { d.ParkQuery(); }
    } endRead{*impl_};
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (!d.open)
        return d.Fail("the record set is closed");
    // The split needs the read the count was taken in still held (the query
    // has stood on a row since) and nothing written through this connection
    // since the open, so that both parts read what was counted.
    if (!d.table.empty() && !d.pending && d.appended.empty() && !d.atEnd && d.position == 0 && d.queryRow >= 0
        && d.baseCount >= RecordStore::kSplitReadRecords && d.countedInRead == static_cast<int64_t>(d.queryResets)
        && sqlite3_total_changes64(d.db) == d.changesAtOpen) {
        int64_t rows = 0;
        std::string error;
        int code = SQLITE_OK;
        switch (store_detail::ReadTableInTwo(d.db, d.table, d.kinds, columns, row, rows, error, code)) {
        case store_detail::SplitRead::Done:
            if (rows != d.baseCount)
                return d.Fail("the table holds " + std::to_string(rows) + " records, " + std::to_string(d.baseCount)
                              + " were counted");
            d.position = d.baseCount - 1;
            d.atEnd = true;
            return true;
        case store_detail::SplitRead::Failed:
            return d.FailCode(code, error, error);
        case store_detail::SplitRead::Unavailable:
            break;
        }
    }
    std::vector<std::string_view> cells(columns.size());
    while (!d.atEnd) {
        if (!ReadFieldsAt(columns, cells))
            return false;
        row(0, cells);
        if (!MoveNext())
            return false;
    }
    return true;
}

bool SqliteStore::ReadTableFields(const std::string& table, std::span<const char* const> fields,
                                  const RecordStore::RowSink& row, bool byId)
{
    // A table's own order is its row ids', which a program's table's id is.
    (void)byId;
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    d.CloseRecordSet();
    if (d.db == nullptr)
        return d.Fail("no database connection", StoreErrorKind::NotConnected);
    int64_t rows = 0;
    std::string error;
    int code = SQLITE_OK;
    if (!store_detail::ReadTableFields(d.db, QuoteIdentifier(base::TrimAndUnquote(table)), fields,
                                       RecordStore::kSplitReadRecords, row, rows, error, code))
        return d.FailCode(code, error, error);
    return true;
}

bool SqliteStore::Connected() const { return impl_->db != nullptr; }

int64_t SqliteStore::DataVersion()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (d.db == nullptr)
        return -1;
    sqlite3_stmt* stmt = d.PrepareCached("PRAGMA data_version");
    if (stmt == nullptr)
        return -1;
    const int64_t version = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_reset(stmt);
    return version;
}

void SqliteStore::EndReads()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (d.db != nullptr && sqlite3_get_autocommit(d.db) != 0)
        d.ParkQuery();
}

bool SqliteStore::Begin()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (d.db == nullptr)
        return d.Fail("no database connection", StoreErrorKind::NotConnected);
    return sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK || d.FailDb("begin");
}

// Whether the connection's write transaction is open with nothing written
// in it: the pager opens the rollback journal at the transaction's first
// write, so a closed journal means the file is as committed.
static bool UnwrittenWriteTransaction(sqlite3* db)
{
    if (db == nullptr || sqlite3_txn_state(db, "main") != SQLITE_TXN_WRITE)
        return false;
    sqlite3_file* journal = nullptr;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK
           && (journal == nullptr || journal->pMethods == nullptr);
}

bool SqliteStore::ReadCommittedHeader(const std::string& databasePath, std::string& header)
{
    sqlite3* db = impl_->db;
    if (!UnwrittenWriteTransaction(db))
        return false;
    // The same file: the one this connection has open.
    const char* open = sqlite3_db_filename(db, "main");
    base::FileStatus ours, theirs;
    if (open == nullptr || *open == '\0' || base::StatusOf(open, ours) != 0
        || base::StatusOf(databasePath, theirs) != 0 || ours.device != theirs.device || ours.inode != theirs.inode)
        return false;
    unsigned char bytes[100] = {};
    // A WAL database's committed pages may lie in its log.
    if (!store_detail::ReadFileHeader(db, bytes) || bytes[18] != 1 || bytes[19] != 1)
        return false;
    header.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return true;
}

bool SqliteStore::CopyCommittedFile(const std::string& path, StoreError& error)
{
    if (!UnwrittenWriteTransaction(impl_->db)) {
        error = {StoreErrorKind::Other, "no unwritten transaction"};
        return false;
    }
    return store_detail::CopyFileBytes(impl_->db, path, error);
}

bool SqliteStore::Commit()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (d.db == nullptr)
        return d.Fail("no database connection", StoreErrorKind::NotConnected);
    d.ParkQuery();
    watch_.Stop();
    return sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK || d.FailDb("commit");
}

bool SqliteStore::Rollback()
{
    Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (d.db == nullptr)
        return d.Fail("no database connection", StoreErrorKind::NotConnected);
    // Records appended through the record set vanish with the rollback, so
    // a record set holding any is closed with it.
    if (d.pending || !d.appended.empty())
        d.CloseRecordSet();
    d.ParkQuery();
    watch_.Stop();
    return sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK || d.FailDb("rollback");
}

bool SqliteStore::WatchContent()
{
    sqlite3* db = impl_->db;
    if (db == nullptr || sqlite3_get_autocommit(db) != 0)
        return false;
    watch_.Start(db);
    return true;
}

bool SqliteStore::ContentDiffers() { return !watch_.Watching() || watch_.Differs(); }

std::string SqliteStore::LastError() const { return impl_->lastError; }

void SqliteStore::NoteFailure(const std::string& text) { impl_->lastError = text; }

StoreError SqliteStore::LastFailure() const
{
    const Impl& d = *impl_;
    const Impl::InvariantCheck check{d};
    if (d.lastKind == StoreErrorKind::None)
        return {};
    return {d.lastKind, d.lastError, d.lastHolder};
}

}  // namespace vornicle
