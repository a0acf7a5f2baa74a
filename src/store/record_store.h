#pragma once
// The record store: one connection and one record set over it, with the
// operations the handlers use. The database is an SQLite file (CBC.db, the
// default) or a PostgreSQL server, told by its location (server_location.h);
// both keep every contract below, the server's differences noted where they
// are. No operation throws; each returns its
// plain failure result (false, 0, -1 or empty text). One thread at a time
// may use a store. Stored values read as text by the rules in value_text.h.
#include "store/store_error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle {

enum class OpenKind { SqlText = 1, TableName = 2 };

class RecordStore {
public:
    RecordStore();
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Opens the database at location: a file path (never creates the file)
    // or a server's connection string, whose schema the program's tables
    // must be in (a server without them fails as Missing). 1 on success, 0 on
    // failure (missing or empty file, not a database, a password given: the
    // engine has none; LastFailure tells which). Closes an open connection and
    // the record set first. A database locked by another program is waited
    // for a few seconds, here and by every later statement.
    int Connect(const std::string& location, const std::string& password = {});
    // A number that changes with every Connect (what was said of the
    // connection before, TotalChanges and DataVersion, no longer holds).
    uint64_t ConnectionSerial() const { return connections_; }
    // True when connected (or last connecting) to a server.
    bool OnServer() const;
    // Runs one statement; true when it ran without error. Jet's multi-table
    // UPDATE is rewritten for SQLite. Text after the first statement (other
    // than blanks and semicolons) makes it fail.
    bool Execute(const std::string& sql);
    // Same, with '?' parameters bound to the given texts, so operator text is
    // never read as SQL. An empty text binds the empty text; a parameter count
    // that differs from the statement's placeholders fails.
    bool ExecuteWithParameters(const std::string& sql, const std::vector<std::string>& parameters);
    // One run of a statement with its parameters, for ExecuteEach.
    struct Call {
        const char* sql;
        std::vector<std::string> parameters;
    };
    // Runs the calls in order, as ExecuteWithParameters one after the other
    // would; changed[i] receives the rows call i changed. False at the first
    // failure, after which no call runs. A server receives them without
    // waiting for each answer, and runs a run of one statement that has a
    // form for many rows (server_sql.h BatchStatement: the register's
    // merge) as one statement: such calls must not depend on each other.
    bool ExecuteEach(std::span<const Call> calls, std::vector<int64_t>& changed);
    // Rows changed by the last Execute (0 after a failure or a query).
    int64_t ChangedRows() const;
    // Rows inserted, updated or deleted through this connection since it
    // was opened (a change that writes nothing leaves it as it was).
    int64_t TotalChanges() const;
    // Runs a query with bound parameters and gives the first column of its
    // first row as text ("" for no row or NULL), without touching the record
    // set. False on failure. Statements run by Execute and QueryValue stay
    // prepared for their next run.
    bool QueryValue(const std::string& sql, const std::vector<std::string>& parameters, std::string& out);
    // count(*) of a table; -1 on failure.
    int64_t TableRowCount(const std::string& table);
    // True while the store has a connection.
    bool Connected() const;
    // A number that changes whenever another connection (another program,
    // a second window) commits a change to the database; -1 without a
    // connection or on failure. This store's own changes leave it as it is.
    int64_t DataVersion();
    // Binds the record set to the connection; the binding outlives
    // reconnects. True.
    bool BindConnection();

    // Record set. Open is false when unbound, unconnected or on any error;
    // afterwards the first record is current (or the end, when there is
    // none). A statement without a result (delete, update) is carried out and
    // leaves the record set closed. Every Open closes what was open, and a
    // record being added is discarded by Close and Open.
    bool Open(const std::string& source, OpenKind kind);
    bool OpenWithParameters(const std::string& sql, const std::vector<std::string>& parameters);
    void Close();
    // Records of the result as at Open, plus those appended by AddNew; -1
    // when closed.
    int64_t RecordCount();
    // RecordCount when the store has it without a pass over the records;
    // -1 when only counting them would tell (a server counts a table by
    // reading it: a list filled from the table learns its count at the end).
    int64_t CountWithoutReading();
    // True when there is no current record (after the last, on an empty
    // result, when closed); false on every record. Never moves.
    bool AtEnd();
    // False when refused: closed, no records, MoveNext at the end. A move
    // saves a record being added first.
    bool MoveFirst();
    bool MoveNext();
    bool MoveLast();
    // Starts a new record at the end (only on a record set opened by table
    // name), saving a record still being added first; false when that save
    // fails (the earlier record is then discarded).
    bool AddNew();
    // Sets field `ordinal` (0-based, the table's order) of the record being
    // added; empty text sets NULL. False past the last field or without a
    // record being added.
    bool WriteField(int ordinal, std::string_view text);
    // Saves the record being added (true when there is none). On failure the
    // record is discarded and the record current before AddNew is current.
    bool Update();
    // Appends `count` records at once, as AddNew, then WriteField(firstOrdinal
    // + j, cell j) for every cell `cells` gives record i, then Update would
    // for each, several records to a statement; the last one is current
    // afterwards. False at the first refusal: the records of the statement
    // that failed are not added (a caller's transaction then rolls back).
    bool AppendRecords(int64_t count, int firstOrdinal,
                       const std::function<void(int64_t record, std::vector<std::string_view>& cells)>& cells);
    // The named field (case-insensitive) of the current record as text;
    // "" and false for an unknown field or no current record.
    bool ReadField(const std::string& name, std::string& out);
    std::string ReadFieldText(const std::string& name);

    // Fast paths for the list loops. FieldIndex gives the column of a field
    // name of the open result (case-insensitive, -1 when unknown); it stays
    // valid until the next Open. ReadFieldView gives the text of that column
    // of the current record without a copy, empty on any failure; the view is
    // valid until the position moves or the record set closes. ReadFieldAt
    // tells a failure apart from an empty value.
    int FieldIndex(std::string_view name) const;
    std::string_view ReadFieldView(int column);
    bool ReadFieldAt(int column, std::string_view& out);
    // ReadFieldAt for several columns of the current record at once (a
    // column of -1 reads as empty); out holds one view per column. False at
    // the first column that cannot be read.
    bool ReadFieldsAt(std::span<const int> columns, std::span<std::string_view> out);
    // Reads the records from the current one to the end, as ReadFieldsAt
    // then MoveNext would (the record set is at the end afterwards), giving
    // each to row(part, cells). Part 0 arrives on the calling thread, in
    // order. From the first record of a large table (kSplitReadRecords or
    // more, counted, nothing appended) the later half may be read at the same
    // time by a second connection on a thread of its own, as part 1, in
    // order, following all of part 0 (split_read.h says when). On a server
    // the same holds for a whole table read in id order and not counted,
    // from any record on, when the ids left span kSplitReadRecords or more:
    // the second connection reads in the snapshot of the first. False when
    // a record cannot be read.
    static constexpr int64_t kSplitReadRecords = 100000;
    using RowSink = std::function<void(int part, std::span<const std::string_view> cells)>;
    bool ReadToEnd(std::span<const int> columns, const RowSink& row);
    // Reads the named fields of every row of a table (named as for Open) as
    // a record set opened on it would read them, in the table's order and in
    // one read of the database, without counting the rows first where the
    // engine can; the record set is closed afterwards. Part 0 arrives on the
    // calling thread; on CBC.db, when the table's row ids span
    // kSplitReadRecords or more, the later half may arrive at the same time
    // as part 1, in order, from a second connection on a thread of its own
    // (split_read.h says when). On a server the rows come in one part, in
    // the order the server keeps them (for readers that sum and count), or
    // with `byId` in the order of the table's id, which is the file store's
    // order of a program's table (for readers that line rows up with a
    // list). False when the table, a field or a row cannot be read; rows
    // already given stay given.
    bool ReadTableFields(const std::string& table, std::span<const char* const> fields, const RowSink& row,
                         bool byId = false);

    // Ends the record set's read of the database (outside a transaction),
    // so that no lock is held while nothing is being read; the record set
    // stays open and steps back to its position when next read. ReadToEnd
    // ends its read itself.
    void EndReads();

    // Transactions for the saves: Begin, then Commit or Rollback. A rollback
    // closes a record set that appended records, since they are gone.
    bool Begin();
    bool Commit();
    bool Rollback();
    // Whether the open transaction changed the stored data, by their values
    // rather than by the rows its statements touched (a match run again
    // writes each row with the values it holds; a marking deletes its rows
    // and puts the same ones back):
    //
    // | call           | does                                                     |
    // |----------------|----------------------------------------------------------|
    // | WatchContent   | after Begin, before the change's first write: notes the  |
    // |                | stored data as they are; false when it cannot (no        |
    // |                | transaction, a server that cannot read them)             |
    // | ContentDiffers | before Commit: whether the program's tables differ now   |
    // |                | from what WatchContent noted; true when nothing was      |
    // |                | noted or they cannot be read (a change is never lost)    |
    //
    // Commit and Rollback end the watch. The file store follows each row
    // written (its pre-update hook, which turns the engine's fast delete of
    // a whole table into a row-by-row one while it watches); a server reads
    // a fingerprint of the tables before and after.
    bool WatchContent();
    bool ContentDiffers();

    // The database file as committed, for a snapshot taken inside this
    // store's transaction: between Begin and the transaction's first write,
    // the file at databasePath is the one this store has open and the
    // transaction's lock keeps every writer out, so the file as it lies is
    // the committed state. ReadCommittedHeader gives its first 100 bytes;
    // CopyCommittedFile writes its bytes into a new file at path. Both false
    // (error says why for the copy) where the file cannot be had so: a
    // server, another file, no transaction, one that wrote already, a
    // database in WAL mode (whose committed pages may lie in its log).
    bool ReadCommittedHeader(const std::string& databasePath, std::string& header);
    bool CopyCommittedFile(const std::string& path, StoreError& error);

    // The text of the last failure, mostly the engine's message (for log
    // lines); empty if nothing failed since Connect.
    std::string LastError() const;
    // The last failure as a kind (what the operator is told) and detail.
    StoreError LastFailure() const;

private:
    std::unique_ptr<class StoreBackend> backend_;
    bool server_ = false;
    bool bound_ = false;
    uint64_t connections_ = 0;
};

// The schema of CBC.db (SQL text): the three tables in the field order the
// saves rely on, and the indexes the match and search statements use.
extern const char* const kDatabaseSchema;

// Creates CBC.db with the schema when path does not exist. Returns true when
// the file exists with the schema afterwards; an existing file is never touched.
bool CreateDatabaseIfMissing(const std::string& path, std::string* error = nullptr);

// Rewrites Jet's "update T1,T2 set T1.a=T2.b,... where ..." into SQLite's
// "UPDATE T1 SET a=T2.b,... FROM T2 WHERE ..."; when the values use no field
// of T2, into the semi-join "UPDATE T1 SET a=... WHERE T1.x IN (SELECT T2.y
// FROM T2)" (for a condition "T1.x=T2.y" alone) or "... WHERE EXISTS (SELECT
// 1 FROM T2 WHERE ...)". Any other statement is returned unchanged.
std::string RewriteJetStatement(const std::string& sql);

}  // namespace vornicle
