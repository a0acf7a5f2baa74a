// The record store: forwards every operation to the backend its database
// location chose (store_backend.h), and builds the conveniences that need
// no engine of their own.
#include "store/record_store.h"

#include "store/server_location.h"
#include "store/store_backend.h"
#include "store/sqlite_handles.h"

#include <cstdlib>

namespace vornicle {

// Starts on the SQLite backend; Connect replaces it when a location needs the server engine.
RecordStore::RecordStore() : backend_(MakeSqliteBackend()) {}
RecordStore::~RecordStore() = default;

int RecordStore::Connect(const std::string& location, const std::string& password)
{
    // Counted on every call, whether or not the connection succeeds.
    ++connections_;
    const bool server = IsServerLocation(location);
    // The backend is rebuilt only when the location's kind differs from the current one; a
    // location of the same kind reuses the backend and its state.
    if (server != server_) {
        // The other engine: the connection and record set of this one go.
        backend_ = server ? MakeServerBackend() : MakeSqliteBackend();
        server_ = server;
        // A binding made through BindConnection before the switch is applied to the new backend
        // too, since bound_ outlives any one backend.
        if (bound_)
            backend_->BindConnection();
    }
    return backend_->Connect(location, password);
}

bool RecordStore::OnServer() const { return server_; }

// Runs with no parameters through the same backend entry as ExecuteWithParameters.
bool RecordStore::Execute(const std::string& sql) { return backend_->ExecuteWithParameters(sql, {}); }

bool RecordStore::ExecuteWithParameters(const std::string& sql, const std::vector<std::string>& parameters)
{
    return backend_->ExecuteWithParameters(sql, parameters);
}

bool RecordStore::ExecuteEach(std::span<const Call> calls, std::vector<int64_t>& changed)
{
    return backend_->ExecuteEach(calls, changed);
}

int64_t RecordStore::ChangedRows() const { return backend_->ChangedRows(); }
int64_t RecordStore::TotalChanges() const { return backend_->TotalChanges(); }

bool RecordStore::ReadCommittedHeader(const std::string& databasePath, std::string& header)
{
    return backend_->ReadCommittedHeader(databasePath, header);
}

bool RecordStore::CopyCommittedFile(const std::string& path, StoreError& error)
{
    return backend_->CopyCommittedFile(path, error);
}

bool RecordStore::QueryValue(const std::string& sql, const std::vector<std::string>& parameters, std::string& out)
{
    return backend_->QueryValue(sql, parameters, out);
}

int64_t RecordStore::TableRowCount(const std::string& table)
{
    std::string value;
    // The table name is quoted as an identifier. A failed query or an empty value gives -1;
    // otherwise the text is parsed in base 10, where text with no leading digits gives 0.
    if (!QueryValue("SELECT count(*) FROM " + store_detail::QuoteIdentifier(table), {}, value) || value.empty())
        return -1;
    return std::strtoll(value.c_str(), nullptr, 10);
}

bool RecordStore::Connected() const { return backend_->Connected(); }
int64_t RecordStore::DataVersion() { return backend_->DataVersion(); }

bool RecordStore::BindConnection()
{
    // Remembered so that Connect can bind a replacement backend as well.
    bound_ = true;
    return backend_->BindConnection();
}

bool RecordStore::Open(const std::string& source, OpenKind kind) { return backend_->Open(source, kind); }

bool RecordStore::OpenWithParameters(const std::string& sql, const std::vector<std::string>& parameters)
{
    return backend_->OpenWithParameters(sql, parameters);
}

void RecordStore::Close() { backend_->Close(); }
int64_t RecordStore::RecordCount() { return backend_->RecordCount(); }
int64_t RecordStore::CountWithoutReading() { return backend_->CountWithoutReading(); }
bool RecordStore::AtEnd() { return backend_->AtEnd(); }
bool RecordStore::MoveFirst() { return backend_->MoveFirst(); }
bool RecordStore::MoveNext() { return backend_->MoveNext(); }
bool RecordStore::MoveLast() { return backend_->MoveLast(); }
bool RecordStore::AddNew() { return backend_->AddNew(); }
bool RecordStore::WriteField(int ordinal, std::string_view text) { return backend_->WriteField(ordinal, text); }
bool RecordStore::Update() { return backend_->Update(); }

bool RecordStore::AppendRecords(int64_t count, int firstOrdinal,
                                const std::function<void(int64_t, std::vector<std::string_view>&)>& cells)
{
    return backend_->AppendRecords(count, firstOrdinal, cells);
}

bool RecordStore::ReadField(const std::string& name, std::string& out)
{
    std::string_view view;
    const int column = FieldIndex(name);
    bool ok;
    // An unknown field is recorded with the backend as a failure, so LastError reports it like any
    // backend error.
    if (column < 0) {
        backend_->NoteFailure("no field " + name);
        ok = false;
    } else {
        ok = backend_->ReadFieldAt(column, view);
    }
    // out is overwritten on every path; after an unknown field it becomes empty and never keeps an
    // earlier value.
    out = std::string(view);
    return ok;
}

std::string RecordStore::ReadFieldText(const std::string& name)
{
    // Unlike ReadField, this records no failure for an unknown name; the index, possibly negative,
    // goes to the backend as it is.
    return std::string(ReadFieldView(FieldIndex(name)));
}

int RecordStore::FieldIndex(std::string_view name) const { return backend_->FieldIndex(name); }

std::string_view RecordStore::ReadFieldView(int column)
{
    std::string_view out;
    // The success flag is dropped: the result is whatever the backend left in out, which is empty
    // if it set nothing.
    backend_->ReadFieldAt(column, out);
    return out;
}

bool RecordStore::ReadFieldAt(int column, std::string_view& out) { return backend_->ReadFieldAt(column, out); }

bool RecordStore::ReadFieldsAt(std::span<const int> columns, std::span<std::string_view> out)
{
    return backend_->ReadFieldsAt(columns, out);
}

bool RecordStore::ReadToEnd(std::span<const int> columns,
                            const std::function<void(int part, std::span<const std::string_view> cells)>& row)
{
    return backend_->ReadToEnd(columns, row);
}

bool RecordStore::ReadTableFields(const std::string& table, std::span<const char* const> fields, const RowSink& row,
                                  bool byId)
{
    return backend_->ReadTableFields(table, fields, row, byId);
}

void RecordStore::EndReads() { backend_->EndReads(); }
bool RecordStore::Begin() { return backend_->Begin(); }
bool RecordStore::Commit() { return backend_->Commit(); }
bool RecordStore::Rollback() { return backend_->Rollback(); }
bool RecordStore::WatchContent() { return backend_->WatchContent(); }
bool RecordStore::ContentDiffers() { return backend_->ContentDiffers(); }
std::string RecordStore::LastError() const { return backend_->LastError(); }
StoreError RecordStore::LastFailure() const { return backend_->LastFailure(); }

}  // namespace vornicle
