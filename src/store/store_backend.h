#pragma once
// What a record store's engine carries out. RecordStore (record_store.h)
// forwards each of its operations to the backend its database location
// chose, and states the contract of each; a backend keeps that contract on
// its own engine:
//
// | backend      | location                         | file                 |
// |--------------|----------------------------------|----------------------|
// | SQLite       | a file path (CBC.db)             | sqlite_store.cpp     |
// | PostgreSQL   | "postgresql://…" or "postgres://…"| server_store.cpp    |
#include "store/record_store.h"

#include <memory>

namespace vornicle {

class StoreBackend {
public:
    virtual ~StoreBackend() = default;

    virtual int Connect(const std::string& location, const std::string& password) = 0;
    virtual bool ExecuteWithParameters(const std::string& sql, const std::vector<std::string>& parameters) = 0;
    // One after the other, unless the engine does better.
    virtual bool ExecuteEach(std::span<const RecordStore::Call> calls, std::vector<int64_t>& changed)
    {
        changed.assign(calls.size(), 0);
        for (size_t i = 0; i < calls.size(); ++i) {
            if (!ExecuteWithParameters(calls[i].sql, calls[i].parameters))
                return false;
            changed[i] = ChangedRows();
        }
        return true;
    }
    virtual int64_t ChangedRows() const = 0;
    virtual int64_t TotalChanges() const = 0;
    virtual bool QueryValue(const std::string& sql, const std::vector<std::string>& parameters, std::string& out) = 0;
    virtual bool Connected() const = 0;
    virtual int64_t DataVersion() = 0;
    virtual bool BindConnection() = 0;

    virtual bool Open(const std::string& source, OpenKind kind) = 0;
    virtual bool OpenWithParameters(const std::string& sql, const std::vector<std::string>& parameters) = 0;
    virtual void Close() = 0;
    virtual int64_t RecordCount() = 0;
    virtual int64_t CountWithoutReading() { return RecordCount(); }
    virtual bool AtEnd() = 0;
    virtual bool MoveFirst() = 0;
    virtual bool MoveNext() = 0;
    virtual bool MoveLast() = 0;
    virtual bool AddNew() = 0;
    virtual bool WriteField(int ordinal, std::string_view text) = 0;
    virtual bool Update() = 0;
    virtual bool AppendRecords(int64_t count, int firstOrdinal,
                               const std::function<void(int64_t, std::vector<std::string_view>&)>& cells) = 0;
    virtual int FieldIndex(std::string_view name) const = 0;
    virtual bool ReadFieldAt(int column, std::string_view& out) = 0;
    virtual bool ReadFieldsAt(std::span<const int> columns, std::span<std::string_view> out) = 0;
    virtual bool ReadToEnd(std::span<const int> columns,
                           const std::function<void(int, std::span<const std::string_view>)>& row) = 0;
    // The record set opened on the table and read to its end, unless the
    // engine does better (`byId`: in the order of the table's id).
    virtual bool ReadTableFields(const std::string& table, std::span<const char* const> fields,
                                 const RecordStore::RowSink& row, bool byId)
    {
        (void)byId;   // a record set on a table reads it in that order
        if (!Open(table, OpenKind::TableName))
            return false;
        std::vector<int> columns;
        for (const char* field : fields) {
            columns.push_back(FieldIndex(field));
            if (columns.back() < 0) {
                Close();
                NoteFailure(std::string("no such field: ") + field);
                return false;
            }
        }
        const bool ok = ReadToEnd(columns, row);
        Close();
        return ok;
    }
    virtual void EndReads() = 0;
    virtual bool Begin() = 0;
    virtual bool Commit() = 0;
    virtual bool Rollback() = 0;
    // The stored data watched through the transaction (record_store.h).
    virtual bool WatchContent() = 0;
    virtual bool ContentDiffers() = 0;
    // The committed file, where the engine keeps one (record_store.h).
    virtual bool ReadCommittedHeader(const std::string&, std::string&) { return false; }
    virtual bool CopyCommittedFile(const std::string&, StoreError& error)
    {
        error = {StoreErrorKind::Other, "no database file"};
        return false;
    }
    virtual std::string LastError() const = 0;
    virtual StoreError LastFailure() const = 0;
    // Records a failure found outside the engine (a field name unknown).
    virtual void NoteFailure(const std::string& text) = 0;
};

std::unique_ptr<StoreBackend> MakeSqliteBackend();
std::unique_ptr<StoreBackend> MakeServerBackend();

}  // namespace vornicle
