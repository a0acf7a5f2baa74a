// The record store on a PostgreSQL server.
//
// The record set is a cursor read in batches: rows arrive as the position
// moves, a batch at a time, so a month is never held whole. Outside a change
// the cursor lives in a read-only REPEATABLE READ transaction, so that the
// count and the rows are of one state; EndReads (and every statement that is
// not a read of the record set) ends that transaction, and the cursor is
// declared again, and moved to the position, when next read. A change
// (Begin) locks the program's tables against other writers (readers go on),
// waiting 5 seconds at most, and its cursor lives in its transaction.
//
// Statements are written for the file store; ServerStatement (server_sql.h)
// gives their server text. Records appended through the record set are
// read back by their ids, which follow every id before them while the
// change holds its lock.
//
// Another program's change is noticed through vornicle.data_version, a
// counter each writing transaction raises once (a trigger on the tables):
// DataVersion counts the raises made by others, the ones of this store's own
// changes (read under its lock at Begin and before Commit) left out.
#include "store/server_connection.h"
#include "store/server_schema.h"
#include "store/server_sql.h"
#include "store/store_backend.h"

#include "base/ascii.h"
#include "base/text_trim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace vornicle {

using store_detail::Result;
using store_detail::RunOnServer;
using store_detail::Succeeded;

namespace {

constexpr const char* kCursor = "vornicle_records";
constexpr int kFirstBatch = 1000;
constexpr int kBatch = 10000;
constexpr size_t kCopyChunk = 1 << 20;
constexpr size_t kStatementCache = 16;
constexpr size_t kTranslationCache = 64;

int64_t ToInt(const char* text) { return text != nullptr ? std::strtoll(text, nullptr, 10) : 0; }

// The highest $N of a statement.
int HighestParameter(const std::string& sql)
{
    int highest = 0;
    bool quoted = false;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quoted) {
            quoted = c != quote;
            continue;
        }
        if (c == '\'' || c == '"') {
            quoted = true;
            quote = c;
        } else if (c == '$') {
            int n = 0;
            size_t j = i + 1;
            while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9')
                n = n * 10 + (sql[j++] - '0');
            highest = std::max(highest, n);
        }
    }
    return highest;
}

// Whether a statement gives rows (and so can be a cursor).
bool GivesRows(const std::string& sql)
{
    std::string_view s(sql);
    while (!s.empty() && (base::IsAsciiSpace(s.front()) || s.front() == '('))
        s.remove_prefix(1);
    for (const std::string_view word : {"select", "with", "values", "table"})
        if (s.size() > word.size() && base::EqualIgnoringAsciiCase(s.substr(0, word.size()), word)
            && !std::isalnum(static_cast<unsigned char>(s[word.size()])))
            return true;
    return false;
}

// A cell for COPY's text format; an empty cell is NULL unless `emptyText`.
void AppendCopyCell(std::string& out, std::string_view text, bool emptyText = false)
{
    if (text.empty() && !emptyText) {
        out += "\\N";
        return;
    }
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

// The cells of one line of COPY's text format, undone in place: \N is NULL
// (an empty view without data), every other cell a view into the line.
// False when the line holds another number of cells than `out`.
bool SplitCopyLine(char* line, size_t size, std::span<std::string_view> out)
{
    size_t read = 0;
    for (size_t cell = 0; cell < out.size(); ++cell) {
        if (cell > 0) {
            if (read >= size || line[read] != '\t')
                return false;
            ++read;
        }
        if (size - read >= 2 && line[read] == '\\' && line[read + 1] == 'N'
            && (read + 2 == size || line[read + 2] == '\t')) {
            out[cell] = std::string_view();
            read += 2;
            continue;
        }
        char* const start = line + read;
        char* write = start;
        while (read < size && line[read] != '\t') {
            char c = line[read++];
            if (c == '\\' && read < size) {
                const char e = line[read++];
                switch (e) {
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'v': c = '\v'; break;
                default:
                    c = e;
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        for (int k = 0; k < 2 && read < size && line[read] >= '0' && line[read] <= '7'; ++k)
                            v = v * 8 + (line[read++] - '0');
                        c = static_cast<char>(v);
                    }
                }
            }
            *write++ = c;
        }
        out[cell] = std::string_view(start, static_cast<size_t>(write - start));
    }
    return read == size;
}

// Runs "COPY query TO STDOUT" on conn, handing each line's cells to `line`.
// Gives the copy's end (its failed start's when it did not start); a line
// that does not hold `width` cells is named in `broken`, and the lines after
// it are taken but not handed on.
Result CopyOutOn(PGconn* conn, const std::string& query, size_t width, const std::string& what,
                 const std::function<void(std::span<const std::string_view>)>& line, std::string& broken)
{
    const std::string copy = "COPY " + query + " TO STDOUT";
    Result started(PQexec(conn, copy.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_OUT)
        return started;
    std::vector<std::string_view> cells(width);
    for (;;) {
        char* text = nullptr;
        const int size = PQgetCopyData(conn, &text, 0);
        if (size < 0)
            break;
        if (broken.empty()) {
            size_t length = static_cast<size_t>(size);
            if (length > 0 && text[length - 1] == '\n')
                --length;
            if (SplitCopyLine(text, length, cells))
                line(cells);
            else
                broken = "a row of " + what + " does not hold " + std::to_string(width) + " fields";
        }
        PQfreemem(text);
    }
    Result ended(PQgetResult(conn));
    while (Result more{PQgetResult(conn)})
        ;
    return ended;
}

// The cells of a record set's `columns` (-1: none) out of a row's cells.
void PickCells(std::span<const int> columns, std::span<const std::string_view> all, std::vector<std::string_view>& cells)
{
    for (size_t c = 0; c < columns.size(); ++c)
        cells[c] = columns[c] < 0 ? std::string_view() : all[static_cast<size_t>(columns[c])];
}

}  // namespace

class ServerStore final : public StoreBackend {
public:
    ~ServerStore() override { CloseRecordSet(); }

    int Connect(const std::string& location, const std::string& password) override;
    bool ExecuteWithParameters(const std::string& sql, const std::vector<std::string>& parameters) override;
    bool ExecuteEach(std::span<const RecordStore::Call> calls, std::vector<int64_t>& changed) override;
    int64_t ChangedRows() const override { return changes_; }
    int64_t TotalChanges() const override { return totalChanges_; }
    bool QueryValue(const std::string& sql, const std::vector<std::string>& parameters, std::string& out) override;
    // A connection the server dropped (a restart, a network gone) counts as
    // none, so that the next action connects again.
    bool Connected() const override { return conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_OK; }
    int64_t DataVersion() override;
    bool BindConnection() override
    {
        bound_ = true;
        return true;
    }
    bool Open(const std::string& source, OpenKind kind) override;
    bool OpenWithParameters(const std::string& sql, const std::vector<std::string>& parameters) override;
    void Close() override { CloseRecordSet(); }
    int64_t RecordCount() override;
    int64_t CountWithoutReading() override { return open_ && baseCount_ >= 0 ? Total() : -1; }
    bool AtEnd() override { return !open_ || atEnd_; }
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
    void EndReads() override { EndRead(); }

    // Runs `COPY (query) TO STDOUT` and gives each line's `width` cells to
    // `line` (views into a buffer valid until it returns); `what` names the
    // read in a failure.
    bool CopyOut(const std::string& query, size_t width, const std::string& what,
                 const std::function<void(std::span<const std::string_view>)>& line);
    // The rest of the record set's rows from its position, read as one COPY
    // instead of batch after batch: for a statement without parameters in
    // the ids' order (the rows and their order are the cursor's), outside a
    // change, with no record added.
    bool CopiesTheRest() const
    {
        static const std::string_view order = " ORDER BY id";
        return parameters_.empty() && transaction_ != Transaction::Write && !pending_ && appended_ == 0
               && sql_.size() > order.size() && sql_.compare(sql_.size() - order.size(), order.size(), order) == 0;
    }
    bool CopyTheRest(std::span<const int> columns, const std::function<void(int, std::span<const std::string_view>)>& row);
    std::optional<bool> CopyTheRestInTwo(std::span<const int> columns,
                                         const std::function<void(int, std::span<const std::string_view>)>& row);
    bool HelperReads(const std::string& snapshot);
    bool Begin() override;
    bool WatchContent() override;
    bool ContentDiffers() override;
    bool Commit() override;
    bool Rollback() override;
    std::string LastError() const override { return lastError_; }
    StoreError LastFailure() const override
    {
        if (lastKind_ == StoreErrorKind::None)
            return {};
        return {lastKind_, lastError_, lastHolder_};
    }
    void NoteFailure(const std::string& text) override { lastError_ = text; }

private:
    enum class Transaction { None, Read, Write };

    // ExecuteEach's runs of one statement: all at once through its batch
    // form, or each sent without waiting for its answer.
    bool RunBatch(std::span<const RecordStore::Call> calls, const std::string& batch, std::span<int64_t> changed);
    bool SendEach(std::span<const RecordStore::Call> calls, std::span<int64_t> changed);
    // Runs `statement` (a COPY ... FROM STDIN) with `count` lines, each
    // appended by `line`, which returns a refusal instead when it cannot:
    // the copy then ends with an error, nothing is added, and the refusal
    // is given back. The result is the copy's (or its failed start's).
    Result CopyIn(const std::string& statement, int64_t count,
                  const std::function<std::string(int64_t, std::string&)>& line, std::string& refusal);
    enum class Fetched { Row, End, Failed };

    bool Fail(const std::string& message, StoreErrorKind kind = StoreErrorKind::RecordSet)
    {
        lastError_ = message;
        lastKind_ = kind;
        lastHolder_.clear();
        return false;
    }
    // A failed result: its kind, the server's message, and for a lock
    // waited for too long, who holds it.
    bool FailResult(const char* what, const PGresult* result)
    {
        const char* message = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_.get());
        std::string text = std::string(what) + ": " + (message != nullptr ? message : "");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        const StoreErrorKind kind = store_detail::ServerErrorKind(conn_.get(), result);
        // The operator reads why in Chinese; the next action connects again.
        if (kind == StoreErrorKind::Unreachable)
            text = "与服务器的连接已断开";
        Fail(text, kind);
        if (kind == StoreErrorKind::Busy)
            busyPending_ = true;
        return false;
    }
    // The holder of a lock is asked once the failed transaction is gone.
    void NameBusyHolder()
    {
        if (!busyPending_ || conn_ == nullptr)
            return;
        busyPending_ = false;
        Collect();
        lastHolder_ = store_detail::ServerLockHolders(conn_.get());
    }

    // Runs a statement outside the record set's read; kept prepared when
    // `cache` (statements run for every row of a list).
    Result Run(const std::string& sql, const std::vector<std::string>& parameters, bool cache = false)
    {
        Collect();
        // Statements without parameters still go through the extended
        // protocol, which runs exactly one statement.
        if (!cache)
            return RunOnServer(conn_.get(), sql, parameters);
        Result refused;
        const std::string* name = Prepared(sql, refused);
        if (name == nullptr)
            return refused;
        std::vector<const char*> values(parameters.size());
        std::vector<int> lengths(parameters.size());
        for (size_t i = 0; i < parameters.size(); ++i) {
            values[i] = parameters[i].c_str();
            lengths[i] = static_cast<int>(parameters[i].size());
        }
        return Result(PQexecPrepared(conn_.get(), name->c_str(), static_cast<int>(parameters.size()),
                                     values.data(), lengths.data(), nullptr, 0));
    }
    // The name of sql prepared on the connection (prepared now when it is
    // not); null with the server's refusal in `refused`.
    const std::string* Prepared(const std::string& sql, Result& refused)
    {
        Collect();
        auto it = std::find_if(prepared_.begin(), prepared_.end(), [&sql](const auto& p) { return p.first == sql; });
        if (it != prepared_.end())
            return &it->second;
        const std::string name = "vornicle_s" + std::to_string(++preparedCount_);
        Result prepared(PQprepare(conn_.get(), name.c_str(), sql.c_str(), 0, nullptr));
        if (!Succeeded(prepared.get())) {
            refused = std::move(prepared);
            return nullptr;
        }
        if (prepared_.size() >= kStatementCache) {
            RunOnServer(conn_.get(), "DEALLOCATE " + prepared_.front().second);
            prepared_.erase(prepared_.begin());
        }
        prepared_.emplace_back(sql, name);
        return &prepared_.back().second;
    }
    // The server's text of a statement written for the file store (kept per
    // written text: a list's save runs one statement for every row), or null
    // when it takes another number of parameters than `given`.
    const std::string* ServerText(const std::string& sql, size_t given)
    {
        auto it = translated_.find(sql);
        if (it == translated_.end()) {
            if (translated_.size() >= kTranslationCache)
                translated_.clear();
            std::string text = store_detail::ServerStatement(sql);
            const int wanted = HighestParameter(text);
            it = translated_.emplace(sql, std::make_pair(std::move(text), wanted)).first;
        }
        const int wanted = it->second.second;
        if (wanted != static_cast<int>(given)) {
            Fail("the statement has " + std::to_string(wanted) + " parameters, " + std::to_string(given) + " given",
                 StoreErrorKind::Statement);
            return nullptr;
        }
        return &it->second.first;
    }
    bool ContentFingerprint(std::string& out);
    bool RunCommand(const char* what, const std::string& sql)
    {
        Result result = Run(sql, {});
        return Succeeded(result.get()) || FailResult(what, result.get());
    }

    // The read transaction of the record set, begun when none is open.
    bool EnsureTransaction()
    {
        if (transaction_ != Transaction::None)
            return true;
        if (!RunCommand("begin", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
            return false;
        transaction_ = Transaction::Read;
        return true;
    }
    // Ends the record set's read transaction (the cursor goes with it).
    void EndRead()
    {
        if (transaction_ != Transaction::Read || conn_ == nullptr)
            return;
        Result result = Run("COMMIT", {});
        transaction_ = Transaction::None;
        declared_ = false;
        ahead_.reset();
    }

    // A statement that is not a read of the record set runs outside its
    // read-only transaction: the count at open is fixed first, and the
    // position kept.
    void LeaveRead()
    {
        if (transaction_ != Transaction::Read)
            return;
        FreezeCount();
        EndRead();
    }

    void CloseRecordSet()
    {
        if (declared_ && transaction_ == Transaction::Write && conn_ != nullptr)
            Run(std::string("CLOSE ") + kCursor, {});
        EndRead();
        declared_ = false;
        open_ = false;
        tableRead_ = false;
        sql_.clear();
        parameters_.clear();
        table_.clear();
        names_.clear();
        columns_ = 0;
        batch_.reset();
        ahead_.reset();
        batchStart_ = 0;
        batchRows_ = 0;
        cursorRow_ = 0;
        exhausted_ = false;
        position_ = 0;
        atEnd_ = true;
        baseCount_ = -1;
        appended_ = 0;
        appendedAfterId_ = -1;
        appendedRow_.reset();
        appendedRowIndex_ = -1;
        pending_ = false;
        values_.clear();
        written_.clear();
        isNull_.clear();
    }

    int64_t Total() const { return baseCount_ + appended_ + (pending_ ? 1 : 0); }

    // Declares the cursor afresh (closing the old one), before its first row.
    bool Declare()
    {
        if (!EnsureTransaction())
            return false;
        if (declared_) {
            Run(std::string("CLOSE ") + kCursor, {});
            declared_ = false;
        }
        Result result = Run(std::string("DECLARE ") + kCursor + " NO SCROLL CURSOR FOR " + sql_, parameters_);
        ahead_.reset();
        if (!Succeeded(result.get()))
            return FailResult("read", result.get());
        declared_ = true;
        cursorRow_ = 0;
        exhausted_ = false;
        return true;
    }

    // A reader past the first batch reads on: the next batch is asked for
    // at once, so that the server finds it while this one is read. Its
    // answer is taken (Collect) before anything else goes to the server.
    void SendAhead()
    {
        if (!declared_ || exhausted_ || inFlight_ || ahead_ || cursorRow_ <= kFirstBatch)
            return;
        const std::string fetch = "FETCH FORWARD " + std::to_string(kBatch) + " FROM " + kCursor;
        inFlight_ = PQsendQueryParams(conn_.get(), fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    }
    void Collect()
    {
        if (!inFlight_)
            return;
        inFlight_ = false;
        ahead_.reset(PQgetResult(conn_.get()));
        while (Result rest{PQgetResult(conn_.get())}) {
        }
    }

    // Brings the batch onto row `row` of the source.
    Fetched FetchTo(int64_t row)
    {
        if (batch_ && row >= batchStart_ && row < batchStart_ + batchRows_)
            return Fetched::Row;
        // A batch asked for ahead is the cursor's next: taken when it is the
        // one wanted, else counted as read past.
        Collect();
        if (ahead_ && declared_ && row != cursorRow_) {
            if (!Succeeded(ahead_.get())) {
                FailResult("read", ahead_.get());
                ahead_.reset();
                return Fetched::Failed;
            }
            const int n = PQntuples(ahead_.get());
            cursorRow_ += n;
            exhausted_ = n < kBatch;
            ahead_.reset();
        }
        if (declared_ && exhausted_ && row >= cursorRow_)
            return Fetched::End;
        if (!declared_ || row < cursorRow_) {
            if (!Declare())
                return Fetched::Failed;
        }
        if (row > cursorRow_) {
            Result moved = Run("MOVE FORWARD " + std::to_string(row - cursorRow_) + " FROM " + kCursor, {});
            if (!Succeeded(moved.get())) {
                FailResult("read", moved.get());
                return Fetched::Failed;
            }
            const int64_t n = ToInt(PQcmdTuples(moved.get()));
            cursorRow_ += n;
            if (cursorRow_ < row) {
                exhausted_ = true;
                return Fetched::End;
            }
        }
        const int size = cursorRow_ == 0 ? kFirstBatch : kBatch;
        Result fetched = ahead_ ? std::move(ahead_) : Run("FETCH FORWARD " + std::to_string(size) + " FROM " + kCursor, {});
        if (!Succeeded(fetched.get())) {
            FailResult("read", fetched.get());
            return Fetched::Failed;
        }
        batch_ = std::move(fetched);
        batchStart_ = cursorRow_;
        batchRows_ = PQntuples(batch_.get());
        cursorRow_ += batchRows_;
        if (batchRows_ < size)
            exhausted_ = true;
        SendAhead();
        return batchRows_ > 0 ? Fetched::Row : Fetched::End;
    }

    // The count of the source at open (a count of the statement in the
    // cursor's transaction, or the rows read when the cursor ran out).
    int64_t CountSource()
    {
        if (declared_ && exhausted_)
            return cursorRow_;
        if (!EnsureTransaction())
            return -1;
        // The order the rows come in does not change their count.
        std::string counted = sql_;
        if (const size_t order = counted.rfind(" ORDER BY id"); order != std::string::npos && order + 12 == counted.size())
            counted.resize(order);
        Result result = Run("SELECT count(*) FROM (" + counted + ") AS counted", parameters_);
        if (!Succeeded(result.get())) {
            FailResult("count", result.get());
            return -1;
        }
        return ToInt(PQgetvalue(result.get(), 0, 0));
    }
    void FreezeCount()
    {
        if (open_ && baseCount_ < 0) {
            baseCount_ = CountSource();
            if (baseCount_ < 0)
                baseCount_ = cursorRow_;
        }
    }

    // Records appended through this record set follow every id before the
    // first of them.
    bool NoteAppendStart()
    {
        if (appendedAfterId_ >= 0)
            return true;
        Result result = Run("SELECT coalesce(max(id),0) FROM " + table_, {});
        if (!Succeeded(result.get()))
            return FailResult("save the new record", result.get());
        appendedAfterId_ = ToInt(PQgetvalue(result.get(), 0, 0));
        return true;
    }

    bool ReadColumn(int column, std::string_view& out)
    {
        out = {};
        if (!open_)
            return Fail("the record set is closed");
        if (atEnd_)
            return Fail("no current record");
        if (column < 0 || column >= columns_)
            return Fail("no such field");
        const auto c = static_cast<size_t>(column);
        if (pending_) {
            if (written_[c] && !isNull_[c])
                out = values_[c];
            return true;
        }
        if (baseCount_ < 0 || position_ < baseCount_) {
            const Fetched f = FetchTo(position_);
            if (f != Fetched::Row)
                return f == Fetched::End ? Fail("the record no longer exists") : false;
            const int r = static_cast<int>(position_ - batchStart_);
            if (!PQgetisnull(batch_.get(), r, column))
                out = std::string_view(PQgetvalue(batch_.get(), r, column),
                                       static_cast<size_t>(PQgetlength(batch_.get(), r, column)));
            return true;
        }
        const int64_t index = position_ - baseCount_;
        if (!appendedRow_ || appendedRowIndex_ != index) {
            Result row = Run("SELECT * FROM " + table_ + " WHERE id>$1 ORDER BY id OFFSET $2 LIMIT 1",
                             {std::to_string(appendedAfterId_), std::to_string(index)});
            if (!Succeeded(row.get()))
                return FailResult("read", row.get());
            if (PQntuples(row.get()) != 1)
                return Fail("the record no longer exists");
            appendedRow_ = std::move(row);
            appendedRowIndex_ = index;
        }
        if (column >= PQnfields(appendedRow_.get()))
            return false;
        if (!PQgetisnull(appendedRow_.get(), 0, column))
            out = std::string_view(PQgetvalue(appendedRow_.get(), 0, column),
                                   static_cast<size_t>(PQgetlength(appendedRow_.get(), 0, column)));
        return true;
    }

    bool SavePending()
    {
        if (!pending_)
            return true;
        pending_ = false;
        std::string list, marks;
        std::vector<std::string> parameters;
        for (int c = 0; c < columns_; ++c) {
            const auto i = static_cast<size_t>(c);
            if (!written_[i])
                continue;
            list += (list.empty() ? "" : ",") + store_detail::QuoteServerIdentifier(names_[i]);
            marks += (marks.empty() ? "$" : ",$") + std::to_string(parameters.size() + 1);
            parameters.push_back(isNull_[i] ? std::string() : values_[i]);
        }
        LeaveRead();
        std::string sql = "INSERT INTO " + table_;
        // An empty text is NULL, as the file store writes it.
        std::string valuesList;
        for (size_t k = 0; k < parameters.size(); ++k)
            valuesList += (k ? "," : "") + std::string("NULLIF($") + std::to_string(k + 1) + "::text,'')";
        sql += list.empty() ? std::string(" DEFAULT VALUES") : " (" + list + ") VALUES (" + valuesList + ")";
        bool ok = NoteAppendStart();
        if (ok) {
            Result result = Run(sql, parameters);
            ok = Succeeded(result.get()) || FailResult("save the new record", result.get());
        }
        if (ok) {
            ++appended_;
            ++totalChanges_;
            position_ = baseCount_ + appended_ - 1;
            atEnd_ = false;
        } else {
            position_ = positionBeforeAdd_;
            atEnd_ = atEndBeforeAdd_;
        }
        return ok;
    }

    // Opens the record set on a query already in the server's text.
    bool OpenQuery(const std::string& sql, const std::vector<std::string>& parameters, const std::string& table)
    {
        sql_ = sql;
        parameters_ = parameters;
        table_ = table;
        open_ = true;
        const Fetched f = FetchTo(0);
        if (f == Fetched::Failed) {
            const StoreError failure = LastFailure();
            CloseRecordSet();
            lastKind_ = failure.kind;
            lastError_ = failure.detail;
            NameBusyHolder();
            return false;
        }
        columns_ = PQnfields(batch_.get());
        names_.resize(static_cast<size_t>(columns_));
        for (int c = 0; c < columns_; ++c)
            names_[static_cast<size_t>(c)] = PQfname(batch_.get(), c);
        if (f == Fetched::Row) {
            position_ = 0;
            atEnd_ = false;
        } else {
            baseCount_ = 0;
            atEnd_ = true;
        }
        return true;
    }

    store_detail::Connection conn_;
    // Where conn_ was made, to make a second connection that reads the
    // later half of a whole table at once with it (kept open between reads,
    // holding nothing).
    std::string location_;
    std::string password_;
    store_detail::Connection helper_;
    bool bound_ = false;
    std::string lastError_;
    StoreErrorKind lastKind_ = StoreErrorKind::None;
    std::string lastHolder_;
    bool busyPending_ = false;
    bool inFlight_ = false;  // a FETCH sent ahead, its answer not yet taken
    Result ahead_;           // its answer, taken
    int64_t changes_ = 0;
    int64_t totalChanges_ = 0;
    std::vector<std::pair<std::string, std::string>> prepared_;   // server text -> statement name
    // written text -> server text and its number of parameters
    std::unordered_map<std::string, std::pair<std::string, int>> translated_;
    int preparedCount_ = 0;

    Transaction transaction_ = Transaction::None;
    std::optional<std::string> watched_;   // the tables' fingerprint WatchContent noted
    int64_t seenVersion_ = -1;   // the counter as last accounted for
    int64_t version_ = 0;        // the changes of others noticed

    bool open_ = false;
    bool tableRead_ = false;   // sql_ reads a whole table in id order
    std::string sql_;
    std::vector<std::string> parameters_;
    std::string table_;
    std::vector<std::string> names_;
    int columns_ = 0;
    bool declared_ = false;
    Result batch_;
    int64_t batchStart_ = 0;
    int batchRows_ = 0;
    int64_t cursorRow_ = 0;    // the row the cursor gives next
    bool exhausted_ = false;   // the cursor gave its last row
    int64_t position_ = 0;
    bool atEnd_ = true;
    int64_t baseCount_ = -1;
    int64_t appended_ = 0;
    int64_t appendedAfterId_ = -1;
    Result appendedRow_;
    int64_t appendedRowIndex_ = -1;
    bool pending_ = false;
    int64_t positionBeforeAdd_ = 0;
    bool atEndBeforeAdd_ = true;
    std::vector<std::string> values_;
    std::vector<char> written_;
    std::vector<char> isNull_;

    bool ReadVersion(int64_t& n)
    {
        Result result = Run("SELECT n FROM data_version", {});
        if (!Succeeded(result.get()) || PQntuples(result.get()) != 1)
            return FailResult("data version", result.get());
        n = ToInt(PQgetvalue(result.get(), 0, 0));
        return true;
    }
    // A counter that moved since last accounted for is another's change.
    void Account(int64_t n)
    {
        if (seenVersion_ >= 0 && n != seenVersion_)
            ++version_;
        seenVersion_ = n;
    }
};

std::unique_ptr<StoreBackend> MakeServerBackend() { return std::make_unique<ServerStore>(); }

int ServerStore::Connect(const std::string& location, const std::string& password)
{
    CloseRecordSet();
    prepared_.clear();
    helper_.reset();
    conn_.reset();
    transaction_ = Transaction::None;
    lastError_.clear();
    lastKind_ = StoreErrorKind::None;
    lastHolder_.clear();
    StoreError error;
    store_detail::Connection conn = store_detail::ConnectToServer(location, password, error);
    if (!conn) {
        Fail(error.detail, error.kind);
        return 0;
    }
    // The program's tables must be there: none at all is a missing
    // database, some missing a foreign one.
    const StoreError schema = store_detail::CheckServerSchema(conn.get());
    if (schema.failed()) {
        Fail(schema.detail, schema.kind);
        return 0;
    }
    conn_ = std::move(conn);
    location_ = location;
    password_ = password;
    seenVersion_ = -1;
    int64_t n = 0;
    if (!ReadVersion(n)) {
        conn_.reset();
        return 0;
    }
    seenVersion_ = n;
    version_ = 0;
    return 1;
}

bool ServerStore::ExecuteWithParameters(const std::string& sql, const std::vector<std::string>& parameters)
{
    changes_ = 0;
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    const std::string* server = ServerText(sql, parameters.size());
    if (server == nullptr)
        return false;
    const std::string& text = *server;
    // The server itself refuses a second statement riding along: every
    // statement goes through the extended protocol.
    LeaveRead();
    if (!GivesRows(text))
        FreezeCount();
    Result result = Run(text, parameters, !parameters.empty());
    if (!Succeeded(result.get())) {
        FailResult("execute", result.get());
        if (transaction_ == Transaction::None)
            NameBusyHolder();
        return false;
    }
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
        changes_ = ToInt(PQcmdTuples(result.get()));
        totalChanges_ += changes_;
    }
    return true;
}

bool ServerStore::ExecuteEach(std::span<const RecordStore::Call> calls, std::vector<int64_t>& changed)
{
    changes_ = 0;
    changed.assign(calls.size(), 0);
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    LeaveRead();
    FreezeCount();
    // Runs of one statement that has a form for many rows at once go as
    // one statement; the others are sent without waiting for each answer.
    for (size_t start = 0; start < calls.size();) {
        size_t end = start + 1;
        while (end < calls.size() && std::strcmp(calls[end].sql, calls[start].sql) == 0)
            ++end;
        const std::string batch = store_detail::BatchStatement(calls[start].sql);
        const std::span<const RecordStore::Call> run = calls.subspan(start, end - start);
        const std::span<int64_t> counts(changed.data() + start, end - start);
        if (!(batch.empty() ? SendEach(run, counts) : RunBatch(run, batch, counts)))
            return false;
        start = end;
    }
    if (!calls.empty())
        changes_ = changed.back();
    return true;
}

bool ServerStore::RunBatch(std::span<const RecordStore::Call> calls, const std::string& batch, std::span<int64_t> changed)
{
    const size_t width = calls.front().parameters.size();
    if (ServerText(calls.front().sql, width) == nullptr)
        return false;
    if (width > static_cast<size_t>(store_detail::kBatchParameters))
        return Fail("too many parameters for a batch", StoreErrorKind::Statement);
    std::string make = std::string("CREATE TEMP TABLE IF NOT EXISTS vornicle_batch (ord bigint");
    for (int k = 1; k <= store_detail::kBatchParameters; ++k)
        make += ", p" + std::to_string(k) + " text";
    make += ")";
    if (!RunCommand("execute", make) || !RunCommand("execute", std::string("TRUNCATE ") + store_detail::kBatchTable))
        return false;
    std::string copy = std::string("COPY ") + store_detail::kBatchTable + " (ord";
    for (size_t k = 1; k <= width; ++k)
        copy += ", p" + std::to_string(k);
    copy += ") FROM STDIN";
    std::string refusal;
    const Result ended = CopyIn(copy, static_cast<int64_t>(calls.size()), [&](int64_t i, std::string& buffer) {
        const auto& parameters = calls[static_cast<size_t>(i)].parameters;
        if (parameters.size() != width)
            return "the statement has " + std::to_string(width) + " parameters, " + std::to_string(parameters.size())
                   + " given";
        buffer += std::to_string(i);
        for (const std::string& p : parameters) {
            buffer += '\t';
            AppendCopyCell(buffer, p, true);
        }
        buffer += '\n';
        return std::string();
    }, refusal);
    if (!refusal.empty())
        return Fail(refusal, StoreErrorKind::Statement);
    if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK)
        return FailResult("execute", ended.get());
    Result result = Run(batch, {});
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return FailResult("execute", result.get());
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        const int64_t ord = ToInt(PQgetvalue(result.get(), r, 0));
        if (ord >= 0 && static_cast<size_t>(ord) < changed.size())
            ++changed[static_cast<size_t>(ord)];
    }
    totalChanges_ += PQntuples(result.get());
    return true;
}

Result ServerStore::CopyIn(const std::string& statement, int64_t count,
                          const std::function<std::string(int64_t, std::string&)>& line, std::string& refusal)
{
    refusal.clear();
    Collect();
    Result started(PQexec(conn_.get(), statement.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN)
        return started;
    std::string buffer;
    buffer.reserve(kCopyChunk + 4096);
    std::string failure;   // the connection's, when sending failed
    for (int64_t i = 0; i < count && refusal.empty() && failure.empty(); ++i) {
        refusal = line(i, buffer);
        if (refusal.empty() && (buffer.size() >= kCopyChunk || i + 1 == count)) {
            if (PQputCopyData(conn_.get(), buffer.data(), static_cast<int>(buffer.size())) != 1)
                failure = PQerrorMessage(conn_.get());
            buffer.clear();
        }
    }
    const std::string& reason = refusal.empty() ? failure : refusal;
    PQputCopyEnd(conn_.get(), reason.empty() ? nullptr : reason.c_str());
    Result ended(PQgetResult(conn_.get()));
    while (Result more{PQgetResult(conn_.get())})
        ;
    return ended;
}

bool ServerStore::SendEach(std::span<const RecordStore::Call> calls, std::span<int64_t> changed)
{
    // The calls go in chunks: each chunk is sent whole, then its answers
    // are read, so that neither side waits on a full socket.
    constexpr size_t kChunk = 1000;
    std::vector<std::string> texts;
    std::vector<std::string> names;
    for (size_t start = 0; start < calls.size(); start += kChunk) {
        const size_t end = std::min(calls.size(), start + kChunk);
        names.assign(end - start, std::string());
        for (size_t i = start; i < end; ++i) {
            const std::string* text = ServerText(calls[i].sql, calls[i].parameters.size());
            if (text == nullptr)
                return false;
            Result refused;
            const std::string* name = Prepared(*text, refused);
            if (name == nullptr)
                return FailResult("execute", refused.get());
            names[i - start] = *name;
        }
        if (PQenterPipelineMode(conn_.get()) != 1)
            return FailResult("execute", nullptr);
        bool sent = true;
        for (size_t i = start; i < end && sent; ++i) {
            const auto& parameters = calls[i].parameters;
            std::vector<const char*> values(parameters.size());
            std::vector<int> lengths(parameters.size());
            for (size_t k = 0; k < parameters.size(); ++k) {
                values[k] = parameters[k].c_str();
                lengths[k] = static_cast<int>(parameters[k].size());
            }
            sent = PQsendQueryPrepared(conn_.get(), names[i - start].c_str(), static_cast<int>(parameters.size()),
                                       values.data(), lengths.data(), nullptr, 0)
                   == 1;
        }
        sent = PQpipelineSync(conn_.get()) == 1 && sent;
        bool ok = sent;
        std::string failure;
        Result failed;
        // Every answer is read, the aborted ones after a failure included,
        // up to the chunk's sync.
        for (size_t i = start; i < end; ++i) {
            Result result(PQgetResult(conn_.get()));
            if (!result)
                break;
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_COMMAND_OK) {
                changed[i] = ToInt(PQcmdTuples(result.get()));
                totalChanges_ += changed[i];
            } else if (status != PGRES_TUPLES_OK) {
                if (ok && status != PGRES_PIPELINE_ABORTED)
                    failed = std::move(result);
                ok = false;
            }
            while (Result rest{PQgetResult(conn_.get())})
                ;
        }
        while (Result result{PQgetResult(conn_.get())}) {
            if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC)
                break;
        }
        PQexitPipelineMode(conn_.get());
        if (!ok)
            return FailResult("execute", failed.get());
    }
    return true;
}

bool ServerStore::QueryValue(const std::string& sql, const std::vector<std::string>& parameters, std::string& out)
{
    out.clear();
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    const std::string* server = ServerText(sql, parameters.size());
    if (server == nullptr)
        return false;
    const std::string& text = *server;
    Result result = Run(text, parameters, !parameters.empty());
    if (!Succeeded(result.get())) {
        FailResult("query", result.get());
        if (transaction_ == Transaction::None)
            NameBusyHolder();
        return false;
    }
    if (PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0 && !PQgetisnull(result.get(), 0, 0))
        out.assign(PQgetvalue(result.get(), 0, 0), static_cast<size_t>(PQgetlength(result.get(), 0, 0)));
    return true;
}

int64_t ServerStore::DataVersion()
{
    if (conn_ == nullptr)
        return -1;
    if (transaction_ == Transaction::Write)
        return version_;
    EndRead();
    int64_t n = 0;
    if (!ReadVersion(n))
        return -1;
    Account(n);
    return version_;
}

bool ServerStore::Open(const std::string& source, OpenKind kind)
{
    if (kind == OpenKind::SqlText)
        return OpenWithParameters(source, {});
    if (!bound_)
        return Fail("the record set is not bound to the connection", StoreErrorKind::NotConnected);
    CloseRecordSet();
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    // Names compare without regard to case, as in the file store; the
    // program's tables are in lower case on the server.
    const std::string lower = base::AsciiLowered(base::TrimAndUnquote(source));
    const std::string table = store_detail::QuoteServerIdentifier(lower);
    const bool ordered = lower == "dlc_record_xf" || lower == "hr_employee";
    if (!OpenQuery("SELECT * FROM " + table + (ordered ? " ORDER BY id" : ""), {}, table))
        return false;
    tableRead_ = ordered;
    return true;
}

bool ServerStore::OpenWithParameters(const std::string& sql, const std::vector<std::string>& parameters)
{
    if (!bound_)
        return Fail("the record set is not bound to the connection", StoreErrorKind::NotConnected);
    CloseRecordSet();
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    const std::string* text = ServerText(sql, parameters.size());
    if (text == nullptr)
        return false;
    // A statement without a result is carried out; the record set stays closed.
    if (!GivesRows(*text))
        return ExecuteWithParameters(sql, parameters);
    return OpenQuery(*text, parameters, {});
}

int64_t ServerStore::RecordCount()
{
    if (!open_)
        return -1;
    if (baseCount_ < 0) {
        const int64_t n = CountSource();
        if (n < 0)
            return -1;
        baseCount_ = n;
    }
    return Total();
}

bool ServerStore::MoveFirst()
{
    if (!open_ || !SavePending())
        return false;
    if (baseCount_ < 0) {
        const Fetched f = FetchTo(0);
        if (f != Fetched::Row) {
            if (f == Fetched::End)
                baseCount_ = 0;
            return false;
        }
    } else if (Total() == 0) {
        return Fail("no records");
    }
    position_ = 0;
    atEnd_ = false;
    return true;
}

bool ServerStore::MoveNext()
{
    if (!open_ || !SavePending())
        return false;
    if (atEnd_)
        return Fail("at the end of the record set");
    const int64_t next = position_ + 1;
    if (baseCount_ >= 0) {
        if (next >= Total())
            atEnd_ = true;
        else
            position_ = next;
        return true;
    }
    const Fetched f = FetchTo(next);
    if (f == Fetched::Row) {
        position_ = next;
        return true;
    }
    baseCount_ = next;
    atEnd_ = true;
    return f == Fetched::End;
}

bool ServerStore::MoveLast()
{
    if (!open_ || !SavePending())
        return false;
    FreezeCount();
    const int64_t total = Total();
    if (total <= 0)
        return Fail("no records");
    position_ = total - 1;
    atEnd_ = false;
    return true;
}

bool ServerStore::AddNew()
{
    if (!open_)
        return Fail("the record set is closed");
    if (table_.empty())
        return Fail("records can be added only to a record set opened on a table");
    if (!SavePending())
        return false;
    FreezeCount();
    const auto n = static_cast<size_t>(columns_);
    values_.assign(n, std::string());
    written_.assign(n, 0);
    isNull_.assign(n, 1);
    positionBeforeAdd_ = position_;
    atEndBeforeAdd_ = atEnd_;
    pending_ = true;
    position_ = Total() - 1;
    atEnd_ = false;
    return true;
}

bool ServerStore::WriteField(int ordinal, std::string_view text)
{
    if (!open_ || !pending_)
        return Fail("no record being added");
    if (ordinal < 0 || ordinal >= columns_)
        return Fail("field ordinal " + std::to_string(ordinal) + " out of range");
    const auto i = static_cast<size_t>(ordinal);
    written_[i] = 1;
    isNull_[i] = text.empty() ? 1 : 0;
    values_[i].assign(text);
    return true;
}

bool ServerStore::Update()
{
    if (!open_)
        return Fail("the record set is closed");
    return SavePending();
}

bool ServerStore::AppendRecords(int64_t count, int firstOrdinal,
                                const std::function<void(int64_t, std::vector<std::string_view>&)>& cells)
{
    if (!open_)
        return Fail("the record set is closed");
    if (count > 0 && table_.empty())
        return Fail("records can be added only to a record set opened on a table");
    if (!SavePending())
        return false;
    if (count <= 0)
        return true;
    if (firstOrdinal < 0 || firstOrdinal >= columns_)
        return Fail("field ordinal " + std::to_string(firstOrdinal) + " out of range");
    LeaveRead();
    FreezeCount();
    if (!NoteAppendStart())
        return false;
    // Every field from firstOrdinal on; a record with fewer cells has NULL
    // in the others, as fields never written are.
    std::string copy = "COPY " + table_ + " (";
    for (int c = firstOrdinal; c < columns_; ++c)
        copy += (c > firstOrdinal ? "," : "") + store_detail::QuoteServerIdentifier(names_[static_cast<size_t>(c)]);
    copy += ") FROM STDIN";
    const int width = columns_ - firstOrdinal;
    std::vector<std::string_view> row;
    std::string refusal;
    const Result ended = CopyIn(copy, count, [&](int64_t i, std::string& buffer) {
        cells(i, row);
        if (static_cast<int>(row.size()) > width)
            return "field ordinal " + std::to_string(firstOrdinal + static_cast<int>(row.size()) - 1) + " out of range";
        for (int c = 0; c < width; ++c) {
            if (c > 0)
                buffer += '\t';
            AppendCopyCell(buffer, static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : std::string_view());
        }
        buffer += '\n';
        return std::string();
    }, refusal);
    if (!refusal.empty())
        return Fail(refusal);
    if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK)
        return FailResult("save the new record", ended.get());
    const int64_t added = ToInt(PQcmdTuples(ended.get()));
    appended_ += added;
    totalChanges_ += added;
    position_ = baseCount_ + appended_ - 1;
    atEnd_ = false;
    return true;
}

bool ServerStore::ReadTableFields(const std::string& table, std::span<const char* const> fields,
                                  const RecordStore::RowSink& row, bool byId)
{
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    CloseRecordSet();
    // Only the fields asked for cross the network, as the server's COPY
    // writes them, in the order the server keeps the rows unless the id's is
    // asked for: the readers of a whole table sum and count (the file store
    // too reads it in two parts at once), and sorting a month by id would
    // double the read.
    std::string copy = "(SELECT ";
    for (size_t f = 0; f < fields.size(); ++f)
        copy += (f > 0 ? "," : "") + store_detail::QuoteServerIdentifier(fields[f]);
    copy += " FROM " + store_detail::QuoteServerIdentifier(std::string(base::TrimAndUnquote(table)))
            + (byId ? " ORDER BY id)" : ")");
    return CopyOut(copy, fields.size(), table, [&row](std::span<const std::string_view> cells) { row(0, cells); });
}

bool ServerStore::CopyOut(const std::string& query, size_t width, const std::string& what,
                          const std::function<void(std::span<const std::string_view>)>& line)
{
    Collect();
    std::string broken;
    const Result ended = CopyOutOn(conn_.get(), query, width, what, line, broken);
    if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK)
        return FailResult(("read " + what).c_str(), ended.get());
    if (!broken.empty())
        return Fail(broken);
    return true;
}

bool ServerStore::CopyTheRest(std::span<const int> columns,
                              const std::function<void(int, std::span<const std::string_view>)>& row)
{
    for (const int column : columns)
        if (column >= columns_)
            return Fail("no such field");
    if (!EnsureTransaction())
        return false;
    // The cursor is left where it stood (a batch asked for ahead is
    // dropped); the read's transaction, and the cursor with it, ends with
    // the read.
    Collect();
    ahead_.reset();
    if (baseCount_ < 0) {
        if (const std::optional<bool> split = CopyTheRestInTwo(columns, row))
            return *split;
    }
    std::vector<std::string_view> cells(columns.size());
    const int64_t limit = baseCount_;
    const bool ok = CopyOut("(" + sql_ + " OFFSET " + std::to_string(position_) + ")", static_cast<size_t>(columns_),
                            "the records", [&](std::span<const std::string_view> all) {
                                if (limit >= 0 && position_ >= limit)
                                    return;
                                PickCells(columns, all, cells);
                                row(0, cells);
                                ++position_;
                            });
    if (!ok)
        return false;
    if (limit >= 0 && position_ < limit)
        return Fail("the table holds " + std::to_string(position_) + " records, " + std::to_string(limit) + " were counted");
    baseCount_ = position_;
    return true;
}

// The second connection, in a read of the given exported snapshot; false
// (nothing begun on it) when it cannot be had.
bool ServerStore::HelperReads(const std::string& snapshot)
{
    if (helper_ == nullptr || PQstatus(helper_.get()) != CONNECTION_OK) {
        StoreError error;
        helper_ = store_detail::ConnectToServer(location_, password_, error);
        if (!helper_)
            return false;
    }
    Result begun = RunOnServer(helper_.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!Succeeded(begun.get())) {
        helper_.reset();
        return false;
    }
    std::string quoted = "'";
    for (const char c : snapshot)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    Result set = RunOnServer(helper_.get(), "SET TRANSACTION SNAPSHOT " + quoted + "'");
    if (!Succeeded(set.get())) {
        RunOnServer(helper_.get(), "ROLLBACK");
        return false;
    }
    return true;
}

// The rest of a whole table read in id order, when its rows were not
// counted: the ids after the last row given are halved, and the later half
// is copied on the second connection, in the snapshot of this read
// (exported to it), at once with the first half on this one; its rows go
// to `row` as part 1, from a thread of their own, and follow the first
// half's. The server's work of writing a month out is most of a list's
// refresh, and it is halved so. Nothing (nothing given) when the table is
// too small for it or the second connection cannot be had.
std::optional<bool> ServerStore::CopyTheRestInTwo(std::span<const int> columns,
                                                  const std::function<void(int, std::span<const std::string_view>)>& row)
{
    if (!tableRead_ || names_.empty() || names_[0] != "id" || !parameters_.empty())
        return std::nullopt;
    // The id of the last row given (none yet: from the first).
    std::string after;
    if (position_ > 0) {
        const int64_t last = position_ - 1;
        if (!batch_ || last < batchStart_ || last >= batchStart_ + batchRows_
            || PQgetisnull(batch_.get(), static_cast<int>(last - batchStart_), 0))
            return std::nullopt;
        after = std::to_string(ToInt(PQgetvalue(batch_.get(), static_cast<int>(last - batchStart_), 0)));
    }
    const std::string from = " FROM " + table_ + " WHERE " + (after.empty() ? "true" : "id > " + after);
    Result ends = Run("SELECT min(id), max(id)" + from, {});
    if (!Succeeded(ends.get()))
        return FailResult("read the records", ends.get());
    if (PQntuples(ends.get()) != 1 || PQgetisnull(ends.get(), 0, 0) || PQgetisnull(ends.get(), 0, 1))
        return std::nullopt;
    const int64_t low = ToInt(PQgetvalue(ends.get(), 0, 0));
    const int64_t high = ToInt(PQgetvalue(ends.get(), 0, 1));
    if (high - low + 1 < RecordStore::kSplitReadRecords)
        return std::nullopt;
    const std::string middle = std::to_string(low + (high - low) / 2 + 1);   // the later half's first id
    Result exported = Run("SELECT pg_export_snapshot()", {});
    if (!Succeeded(exported.get()))
        return FailResult("read the records", exported.get());
    if (!HelperReads(PQgetvalue(exported.get(), 0, 0)))
        return std::nullopt;

    std::string laterError;
    StoreErrorKind laterKind = StoreErrorKind::None;
    int64_t laterRows = 0;
    const auto copyLater = [&] {
        std::vector<std::string_view> cells(columns.size());
        std::string broken;
        const Result ended = CopyOutOn(helper_.get(), "(SELECT * FROM " + table_ + " WHERE id >= " + middle + " ORDER BY id)",
                                       static_cast<size_t>(columns_), "the records",
                                       [&](std::span<const std::string_view> all) {
                                           PickCells(columns, all, cells);
                                           row(1, cells);
                                           ++laterRows;
                                       },
                                       broken);
        if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK) {
            const char* message = PQresultErrorMessage(ended.get());
            laterError = std::string("read the records: ") + (message != nullptr ? message : "");
            laterKind = store_detail::ServerErrorKind(helper_.get(), ended.get());
        } else if (!broken.empty()) {
            laterError = broken;
            laterKind = StoreErrorKind::RecordSet;
        }
        RunOnServer(helper_.get(), laterError.empty() ? "COMMIT" : "ROLLBACK");
    };
    std::thread later;
    try {
        later = std::thread(copyLater);
    } catch (const std::system_error&) {
        RunOnServer(helper_.get(), "ROLLBACK");
        return std::nullopt;   // no thread to be had: one copy
    }
    std::vector<std::string_view> cells(columns.size());
    const bool ok = CopyOut("(SELECT *" + from + " AND id < " + middle + " ORDER BY id)",
                            static_cast<size_t>(columns_), "the records", [&](std::span<const std::string_view> all) {
                                PickCells(columns, all, cells);
                                row(0, cells);
                                ++position_;
                            });
    later.join();
    if (!ok)
        return false;
    if (!laterError.empty()) {
        while (!laterError.empty() && (laterError.back() == '\n' || laterError.back() == ' '))
            laterError.pop_back();
        if (laterKind == StoreErrorKind::Unreachable)
            helper_.reset();
        return Fail(laterError, laterKind);
    }
    position_ += laterRows;
    baseCount_ = position_;
    return true;
}

int ServerStore::FieldIndex(std::string_view name) const
{
    for (int c = 0; c < columns_; ++c)
        if (base::EqualIgnoringAsciiCase(names_[static_cast<size_t>(c)], name))
            return c;
    return -1;
}

bool ServerStore::ReadFieldAt(int column, std::string_view& out) { return ReadColumn(column, out); }

bool ServerStore::ReadFieldsAt(std::span<const int> columns, std::span<std::string_view> out)
{
    for (size_t c = 0; c < columns.size(); ++c) {
        out[c] = {};
        if (columns[c] >= 0 && !ReadColumn(columns[c], out[c]))
            return false;
    }
    return true;
}

bool ServerStore::ReadToEnd(std::span<const int> columns,
                            const std::function<void(int, std::span<const std::string_view>)>& row)
{
    struct EndAfter {
        ServerStore& s;
        ~EndAfter() { s.EndRead(); }
    } endAfter{*this};
    if (!open_)
        return Fail("the record set is closed");
    std::vector<std::string_view> cells(columns.size());
    // The rows of the source straight from the batches (past the present
    // one as one COPY where it may be).
    while (!atEnd_ && !pending_ && (baseCount_ < 0 || position_ < baseCount_)) {
        if (CopiesTheRest() && !(batch_ && position_ >= batchStart_ && position_ < batchStart_ + batchRows_)) {
            if (!CopyTheRest(columns, row))
                return false;
            break;
        }
        const Fetched f = FetchTo(position_);
        if (f == Fetched::Failed)
            return false;
        if (f == Fetched::End) {
            if (baseCount_ >= 0 && position_ < baseCount_)
                return Fail("the table holds " + std::to_string(position_) + " records, " + std::to_string(baseCount_)
                            + " were counted");
            baseCount_ = position_;
            break;
        }
        PGresult* batch = batch_.get();
        const int last = batchRows_;
        for (int r = static_cast<int>(position_ - batchStart_); r < last; ++r) {
            if (baseCount_ >= 0 && batchStart_ + r >= baseCount_)
                break;
            for (size_t c = 0; c < columns.size(); ++c) {
                const int column = columns[c];
                if (column < 0) {
                    cells[c] = {};
                } else if (column >= columns_) {
                    return Fail("no such field");
                } else {
                    cells[c] = PQgetisnull(batch, r, column)
                                   ? std::string_view()
                                   : std::string_view(PQgetvalue(batch, r, column),
                                                      static_cast<size_t>(PQgetlength(batch, r, column)));
                }
            }
            row(0, cells);
            position_ = batchStart_ + r + 1;
        }
    }
    // Appended records, one by one.
    while (baseCount_ >= 0 && position_ < Total()) {
        atEnd_ = false;
        if (!ReadFieldsAt(columns, cells))
            return false;
        row(0, cells);
        ++position_;
    }
    if (Total() > 0)
        position_ = Total() - 1;
    atEnd_ = true;
    return true;
}

bool ServerStore::Begin()
{
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    EndRead();
    if (transaction_ == Transaction::Write)
        return Fail("a change is already open", StoreErrorKind::Other);
    if (!RunCommand("begin", "BEGIN"))
        return false;
    transaction_ = Transaction::Write;
    declared_ = false;
    // Other clerks' changes wait for this one (readers go on), as it waits
    // for theirs, 5 seconds at most.
    // The tables are then taken for writing, which another program's lock
    // on them (LOCK TABLE, a TRUNCATE) would refuse: such a wait ends here,
    // where its holder can still be asked, not in the middle of the change.
    Result locked = Run(store_detail::kChangeLockSql, {});
    if (Succeeded(locked.get()))
        locked = Run("LOCK TABLE dlc_record_xf, hr_employee, cf IN ROW EXCLUSIVE MODE", {});
    int64_t n = 0;
    if (!Succeeded(locked.get()) || !ReadVersion(n)) {
        if (!Succeeded(locked.get()))
            FailResult("begin", locked.get());
        Run("ROLLBACK", {});
        transaction_ = Transaction::None;
        NameBusyHolder();
        return false;
    }
    Account(n);
    return true;
}

// The program's tables as one text: each table's row count and the sum of
// a 64-bit hash of each row's text (its id included), so that equal rows in
// any order give equal texts. The mark's table counts as empty where missing.
bool ServerStore::ContentFingerprint(std::string& out)
{
    out.clear();
    Result exists = Run("SELECT to_regclass('dlc_ambiguous') IS NOT NULL", {});
    if (!Succeeded(exists.get()) || PQntuples(exists.get()) != 1)
        return FailResult("fingerprint", exists.get());
    std::string sql = "SELECT concat_ws(' '";
    for (const char* table : {"dlc_record_xf", "hr_employee", "cf", "dlc_ambiguous"}) {
        if (std::string_view(table) == "dlc_ambiguous" && PQgetvalue(exists.get(), 0, 0)[0] != 't')
            continue;
        sql += std::string(", (SELECT count(*) || ':' || coalesce(sum(hashtextextended(t::text, 0)::numeric), 0) FROM ")
               + table + " t)";
    }
    sql += ")";
    Result result = Run(sql, {});
    if (!Succeeded(result.get()) || PQntuples(result.get()) != 1)
        return FailResult("fingerprint", result.get());
    out = PQgetvalue(result.get(), 0, 0);
    return true;
}

bool ServerStore::WatchContent()
{
    watched_.reset();
    if (conn_ == nullptr || transaction_ != Transaction::Write)
        return false;
    std::string print;
    if (!ContentFingerprint(print))
        return false;
    watched_ = std::move(print);
    return true;
}

bool ServerStore::ContentDiffers()
{
    if (!watched_ || conn_ == nullptr || transaction_ != Transaction::Write)
        return true;
    std::string now;
    return !ContentFingerprint(now) || now != *watched_;
}

bool ServerStore::Commit()
{
    watched_.reset();
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    if (transaction_ != Transaction::Write)
        return Fail("commit: no transaction is open", StoreErrorKind::Other);
    int64_t n = -1;
    const bool counted = ReadVersion(n);
    Result result = Run("COMMIT", {});
    // A failed statement leaves the transaction aborted: COMMIT then rolls
    // back and says so.
    const bool ok = Succeeded(result.get()) && PQcmdStatus(result.get()) == std::string("COMMIT");
    transaction_ = Transaction::None;
    declared_ = false;
    if (!ok) {
        if (Succeeded(result.get()))
            return Fail("commit: the change was rolled back", StoreErrorKind::Other);
        return FailResult("commit", result.get());
    }
    // The counter's raise by this change is its own, not another's.
    if (counted)
        seenVersion_ = n;
    return true;
}

bool ServerStore::Rollback()
{
    watched_.reset();
    if (conn_ == nullptr)
        return Fail("no database connection", StoreErrorKind::NotConnected);
    if (transaction_ != Transaction::Write)
        return Fail("rollback: no transaction is open", StoreErrorKind::Other);
    if (pending_ || appended_ > 0)
        CloseRecordSet();
    Result result = Run("ROLLBACK", {});
    transaction_ = Transaction::None;
    declared_ = false;
    return Succeeded(result.get()) || FailResult("rollback", result.get());
}

}  // namespace vornicle
