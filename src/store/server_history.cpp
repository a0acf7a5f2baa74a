// The history of a database on a server: each snapshot is a copy of the
// program's tables in the schema vornicle_history, as tables s<N>_<table>,
// described by a row of vornicle_history.snapshots (time, action, counts,
// kind, the change counter's value it copies, the tables' id counters).
//
// A snapshot is copied inside the change's own transaction: it commits with
// the change or vanishes with it, so Keep has nothing left to do and a
// change that fails leaves no trace. Dropping a snapshot (its tables and its
// row) is one statement. A restore runs in one transaction holding the
// change lock: check, keep the present state, replace, count, commit.
#include "store/change_history.h"

#include "store/record_store.h"
#include "store/schema_check.h"
#include "store/store_error.h"

#include "base/platform.h"

#include <array>
#include <cstdlib>
#include <ctime>

namespace vornicle {

namespace {

constexpr const char* kHistorySchema = "vornicle_history";

struct CopiedTable {
    const char* name;
    std::vector<const char*> fields;
    bool always;   // false: copied when the live table exists
};

// The program's tables (consumption first, the register second), then the
// ambiguity mark, which a match makes.
const std::vector<CopiedTable>& CopiedTables()
{
    static const std::vector<CopiedTable> tables = [] {
        std::vector<CopiedTable> all;
        for (const store_detail::TableFields& t : store_detail::kProgramTables)
            all.push_back({t.table, t.fields, true});
        all.push_back({"dlc_ambiguous", {"kind", "empno", "empname", "deptname"}, false});
        return all;
    }();
    return tables;
}

std::string TableOf(int64_t id, const char* table)
{
    return std::string(kHistorySchema) + ".s" + std::to_string(id) + "_" + table;
}

std::string LocalTimeNow()
{
    std::tm local{};
    if (!base::ToLocalTime(std::time(nullptr), local))
        return "1970-01-01 00:00:00";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int64_t ToInt(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

StoreError HistoryFailure(const std::string& reason) { return {StoreErrorKind::History, reason}; }
StoreError Damaged(const std::string& reason) { return {StoreErrorKind::SnapshotDamaged, reason}; }

class ServerHistory final : public ChangeHistory {
public:
    explicit ServerHistory(RecordStore& store) : store_(store) {}

    std::optional<PendingSnapshot> Copy(const std::string& action, SnapshotKind kind, StoreError& error) override;
    bool Keep(PendingSnapshot& pending, StoreError&) override
    {
        pending.kept = true;
        return true;
    }
    void Discard(PendingSnapshot& pending) override
    {
        if (pending.copied)
            Remove(pending.snapshot.id);
        pending.copied = false;
    }
    void Remove(int64_t id) override;
    void Prune(int64_t restoring) override;
    std::vector<Snapshot> List() const override;
    std::optional<Snapshot> Find(int64_t id) const override;
    bool Restore(int64_t id, bool snapshotFirst, StoreError& error) override;
    HistoryUsage Usage() const override;
    bool HasDatabase() const override { return store_.Connected(); }

private:
    bool HistoryExists() const
    {
        std::string n;
        return store_.QueryValue("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname=$1 AND tablename='snapshots'",
                                 {kHistorySchema}, n)
               && n != "0";
    }
    bool LiveTableExists(const char* table) const
    {
        std::string n;
        return store_.QueryValue("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname='vornicle' AND tablename=$1",
                                 {table}, n)
               && n != "0";
    }
    std::string Check(const Snapshot& snapshot) const;

    RecordStore& store_;
};

std::optional<PendingSnapshot> ServerHistory::Copy(const std::string& action, SnapshotKind kind, StoreError& error)
{
    error = {};
    const auto fail = [this, &error](const std::string& what) {
        const StoreError cause = store_.LastFailure();
        error = HistoryFailure(what + "（" + cause.Text() + "）");
        return std::nullopt;
    };
    std::string state;
    if (!store_.QueryValue("SELECT n::text FROM vornicle.data_version", {}, state))
        return fail("无法读取数据库的状态");
    if (!store_.Execute(std::string("CREATE SCHEMA IF NOT EXISTS ") + kHistorySchema)
        || !store_.Execute(std::string("CREATE TABLE IF NOT EXISTS ") + kHistorySchema
                           + ".snapshots (id bigint PRIMARY KEY, time text NOT NULL, action text NOT NULL, "
                             "consumption bigint, register bigint, kind text NOT NULL, state text NOT NULL, "
                             "consumption_id text, register_id text)"))
        return fail("无法创建历史快照的表");
    PendingSnapshot pending;
    std::string newestState;
    if (!store_.QueryValue(std::string("SELECT state FROM ") + kHistorySchema + ".snapshots ORDER BY id DESC LIMIT 1", {},
                           newestState))
        return fail("无法读取历史快照");
    if (newestState == state) {
        // The newest snapshot holds this very state.
        pending.copied = false;
        return pending;
    }
    std::string next;
    if (!store_.QueryValue(std::string("SELECT coalesce(max(id),0)+1 FROM ") + kHistorySchema + ".snapshots", {}, next))
        return fail("无法读取历史快照");
    const int64_t id = ToInt(next);
    int64_t counts[2] = {0, 0};
    for (size_t t = 0; t < CopiedTables().size(); ++t) {
        if (!CopiedTables()[t].always && !LiveTableExists(CopiedTables()[t].name))
            continue;
        if (!store_.Execute("CREATE TABLE " + TableOf(id, CopiedTables()[t].name) + " AS SELECT * FROM vornicle."
                            + CopiedTables()[t].name))
            return fail("无法复制表" + std::string(CopiedTables()[t].name));
        if (t < 2)
            counts[t] = store_.ChangedRows();
    }
    std::string ids[2];
    for (size_t t = 0; t < 2; ++t)
        if (!store_.QueryValue(std::string("SELECT coalesce(pg_sequence_last_value(pg_get_serial_sequence('vornicle.")
                                   + CopiedTables()[t].name + "','id'))::text,'')",
                               {}, ids[t]))
            return fail("无法读取编号计数");
    if (counts[0] == 0)
        kind = SnapshotKind::Routine;
    Snapshot& s = pending.snapshot;
    s.id = id;
    s.time = LocalTimeNow();
    s.action = action.substr(0, 400);
    s.consumptionRows = counts[0];
    s.registerRows = counts[1];
    s.kind = kind;
    s.state = state;
    if (!store_.ExecuteWithParameters(std::string("INSERT INTO ") + kHistorySchema
                                          + ".snapshots VALUES (?,?,?,?,?,?,?,?,?)",
                                      {std::to_string(id), s.time, s.action, std::to_string(counts[0]),
                                       std::to_string(counts[1]), kind == SnapshotKind::Month ? "month" : "routine",
                                       state, ids[0], ids[1]}))
        return fail("无法记录历史快照");
    pending.copied = true;
    return pending;
}

void ServerHistory::Remove(int64_t id)
{
    std::string drop = "DO $$ BEGIN ";
    for (const CopiedTable& t : CopiedTables())
        drop += "DROP TABLE IF EXISTS " + TableOf(id, t.name) + "; ";
    drop += std::string("DELETE FROM ") + kHistorySchema + ".snapshots WHERE id=" + std::to_string(id) + "; END $$";
    store_.Execute(drop);
}

void ServerHistory::Prune(int64_t restoring)
{
    for (const int64_t id : SnapshotsToPrune(List(), History::kDefaultKeep, History::kDefaultBudgetBytes, restoring))
        Remove(id);
}

std::vector<Snapshot> ServerHistory::List() const
{
    std::vector<Snapshot> all;
    if (!HistoryExists())
        return all;
    const std::string sql =
        std::string("SELECT s.id, s.time, s.action, s.consumption, s.register, s.kind, s.state, "
                    "(SELECT coalesce(sum(pg_total_relation_size(c.oid)),0) FROM pg_catalog.pg_class c "
                    "JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace WHERE n.nspname='")
        + kHistorySchema + "' AND c.relkind='r' AND c.relname LIKE 's'||s.id||'\\_%') FROM " + kHistorySchema
        + ".snapshots s ORDER BY s.id DESC";
    if (!store_.Open(sql, OpenKind::SqlText))
        return all;
    std::array<std::string_view, 8> cells;
    const std::array<int, 8> columns = {0, 1, 2, 3, 4, 5, 6, 7};
    while (!store_.AtEnd()) {
        if (!store_.ReadFieldsAt(columns, cells))
            break;
        Snapshot s;
        s.id = ToInt(std::string(cells[0]));
        s.time = cells[1];
        s.action = cells[2];
        if (!cells[3].empty())
            s.consumptionRows = ToInt(std::string(cells[3]));
        if (!cells[4].empty())
            s.registerRows = ToInt(std::string(cells[4]));
        s.kind = cells[5] == "month" ? SnapshotKind::Month : SnapshotKind::Routine;
        s.state = cells[6];
        s.bytes = static_cast<uint64_t>(ToInt(std::string(cells[7])));
        all.push_back(std::move(s));
        if (!store_.MoveNext())
            break;
    }
    store_.Close();
    return all;
}

std::optional<Snapshot> ServerHistory::Find(int64_t id) const
{
    for (Snapshot& s : List())
        if (s.id == id)
            return s;
    return std::nullopt;
}

// Why a snapshot cannot be brought back ("" when it can): each table there
// with its fields, and the rows its description lists.
std::string ServerHistory::Check(const Snapshot& snapshot) const
{
    for (size_t t = 0; t < CopiedTables().size(); ++t) {
        const CopiedTable& table = CopiedTables()[t];
        const std::string name = "s" + std::to_string(snapshot.id) + "_" + table.name;
        std::string fields;
        if (!store_.QueryValue("SELECT string_agg(column_name::text, ',' ORDER BY ordinal_position) FROM "
                               "information_schema.columns WHERE table_schema=$1 AND table_name=$2",
                               {kHistorySchema, name}, fields))
            return "无法读取表" + name;
        if (fields.empty()) {
            if (table.always)
                return std::string("缺少表") + table.name;
            continue;
        }
        std::string expected;
        for (const char* f : table.fields)
            expected += (expected.empty() ? "" : ",") + std::string(f);
        if (fields != expected)
            return std::string("表") + table.name + "的字段不符";
        if (t < 2) {
            std::string n;
            if (!store_.QueryValue("SELECT count(*) FROM " + TableOf(snapshot.id, table.name), {}, n))
                return "无法读取表" + name;
            const std::optional<int64_t>& listed = t == 0 ? snapshot.consumptionRows : snapshot.registerRows;
            if (!listed || *listed != ToInt(n))
                return std::string(t == 0 ? "消费记录" : "人事资料") + "应有"
                       + (listed ? std::to_string(*listed) : std::string("?")) + "条，实有" + n + "条";
        }
    }
    return {};
}

bool ServerHistory::Restore(int64_t id, bool snapshotFirst, StoreError& error)
{
    error = {};
    const auto target = Find(id);
    if (!target) {
        error = {StoreErrorKind::NoSnapshot, std::to_string(id)};
        return false;
    }
    if (!store_.Begin()) {
        error = store_.LastFailure();
        return false;
    }
    const auto failWith = [this, &error](const StoreError& why) {
        store_.Rollback();
        error = why;
        return false;
    };
    if (const std::string reason = Check(*target); !reason.empty())
        return failWith(Damaged(reason));
    std::optional<PendingSnapshot> before;
    if (snapshotFirst) {
        StoreError copyError;
        before = Copy("恢复历史快照前", SnapshotKind::Month, copyError);
        if (!before)
            return failWith(copyError);
    }
    // The snapshot's rows replace the present ones, with their ids, and the
    // id counters go back to where they stood. The tables are emptied with
    // TRUNCATE (part of the transaction, undone with it): a month's DELETE
    // would write every row once more. Readers wait for the restore's
    // commit, as they would for a file being replaced.
    const bool markThere = LiveTableExists("dlc_ambiguous");
    bool ok = true;
    for (size_t t = 0; ok && t < CopiedTables().size(); ++t) {
        const CopiedTable& table = CopiedTables()[t];
        const bool live = table.always || markThere;
        std::string there;
        ok = store_.QueryValue("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname=$1 AND tablename=$2",
                               {kHistorySchema, "s" + std::to_string(id) + "_" + table.name}, there);
        if (!ok)
            break;
        if (live)
            ok = store_.Execute(std::string("TRUNCATE vornicle.") + table.name);
        if (ok && there != "0") {
            if (!live)
                ok = store_.Execute("CREATE TABLE vornicle.dlc_ambiguous (kind integer, empno citext COLLATE \"C\", "
                                    "empname citext COLLATE \"C\", deptname citext COLLATE \"C\")");
            if (ok)
                ok = store_.Execute(std::string("INSERT INTO vornicle.") + table.name + " SELECT * FROM "
                                    + TableOf(id, table.name) + (t < 2 ? " ORDER BY id" : ""));
        }
    }
    for (size_t t = 0; ok && t < 2; ++t) {
        std::string last;
        ok = store_.QueryValue(std::string("SELECT coalesce(") + (t == 0 ? "consumption_id" : "register_id")
                                   + ",'') FROM " + kHistorySchema + ".snapshots WHERE id=" + std::to_string(id),
                               {}, last);
        const std::string sequence = std::string("pg_get_serial_sequence('vornicle.") + CopiedTables()[t].name + "','id')";
        if (ok)
            ok = store_.QueryValue(last.empty() ? "SELECT setval(" + sequence + ", 1, false)::text"
                                                : "SELECT setval(" + sequence + ", " + std::to_string(ToInt(last)) + ", true)::text",
                                   {}, last);
    }
    if (!ok)
        return failWith(store_.LastFailure());
    // The restored counts are what the snapshot lists.
    const int64_t consumption = store_.TableRowCount("dlc_record_xf");
    const int64_t people = store_.TableRowCount("hr_employee");
    if (consumption != target->consumptionRows.value_or(-1) || people != target->registerRows.value_or(-1))
        return failWith(Damaged("恢复后有消费记录" + std::to_string(consumption) + "条、人事资料" + std::to_string(people)
                                + "人，与快照不符"));
    if (!store_.Commit()) {
        error = store_.LastFailure();
        store_.Rollback();
        return false;
    }
    Prune(id);
    return true;
}

HistoryUsage ServerHistory::Usage() const
{
    HistoryUsage usage;
    for (const Snapshot& s : List())
        usage.snapshotBytes += s.bytes;
    return usage;
}

}  // namespace

std::unique_ptr<ChangeHistory> MakeServerHistory(RecordStore& store) { return std::make_unique<ServerHistory>(store); }

}  // namespace vornicle
