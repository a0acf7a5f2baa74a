// The history of a database on a server: each snapshot is a copy of the
// program's tables in the schema vornicle_history, described by a row of
// vornicle_history.snapshots (time, action, counts, kind, the change
// counter's value it copies, the tables' id counters).
//
// A copy is made of parts, each a table of its own listed in
// vornicle_history.parts with the rows it copied: the month's own fields
// and its check results (the marking and the matches change only these;
// only the rows that have any), each with the rows' ids, the register, the
// repeated numbers, the ambiguity mark. A part that has not
// changed since the newest snapshot copied it (the server counts each
// part's changes in vornicle.part_versions) is not copied again: both
// snapshots name the same table, which goes only with the last snapshot
// naming it. Registering a month's people copies the register alone. The
// month's own fields are not copied when the snapshot is made: the part
// names the live table (its source is ''), and the live table's trigger
// copies them before the first statement that changes them (an import's
// save, a restore, a clear); the marking and the matches never do.
//
// A snapshot is copied inside the change's own transaction: it commits with
// the change or vanishes with it, so Keep has nothing left to do and a
// change that fails leaves no trace. Dropping a snapshot (the tables no
// other names, its rows) is one statement. A restore runs in one
// transaction holding the change lock: check, keep the present state,
// replace what changed since the snapshot, count, commit.
#include "store/change_history.h"

#include "store/record_store.h"
#include "store/schema_check.h"
#include "store/store_error.h"

#include "base/platform.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string_view>

namespace vornicle {

namespace {

constexpr const char* kHistorySchema = "vornicle_history";

// A part of a snapshot: its name (the suffix of its tables' names and the
// key of its change counter), the live table, the fields it copies.
struct Part {
    std::string name;
    const char* table;
    std::vector<const char*> fields;
    bool always;     // false: copied when the live table exists
    bool versioned;  // the server counts its changes
    bool sparse;     // only the rows with a field besides the id set are copied
    bool deferred;   // may be named as the live table holds it (see Copy)
};

// The month's fields that the marking and the matches write.
bool IsCheckField(const char* field)
{
    for (const char* f : {"empno1", "empname2", "deptname2", "cf"})
        if (std::string_view(f) == field)
            return true;
    return false;
}

// The month's own fields, the month's check fields (each with the ids), the
// register, the repeated numbers, then the ambiguity mark, which a match
// makes.
const std::vector<Part>& Parts()
{
    static const std::vector<Part> parts = [] {
        const auto& tables = store_detail::kProgramTables;
        Part rows{tables[0].table, tables[0].table, {}, true, true, false, true};
        Part check{std::string(tables[0].table) + "_check", tables[0].table, {"id"}, true, true, true, false};
        for (const char* f : tables[0].fields)
            (IsCheckField(f) ? check : rows).fields.push_back(f);
        std::vector<Part> all = {rows, check};
        for (size_t t = 1; t < tables.size(); ++t)
            all.push_back({tables[t].table, tables[t].table, tables[t].fields, true, true, false, false});
        all.push_back({"dlc_ambiguous", "dlc_ambiguous", {"kind", "empno", "empname", "deptname"}, false, false, false, false});
        return all;
    }();
    return parts;
}

std::string FieldList(const std::vector<const char*>& fields, const char* prefix = "")
{
    std::string out;
    for (const char* f : fields)
        out += (out.empty() ? "" : ",") + std::string(prefix) + f;
    return out;
}

std::string HistoryTable(const std::string& source) { return std::string(kHistorySchema) + "." + source; }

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

// Lines of tab-separated texts, as string_agg gives them.
std::vector<std::vector<std::string>> SplitLines(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> cells;
        size_t cell = start;
        for (;;) {
            const size_t tab = text.find('\t', cell);
            if (tab == std::string::npos || tab > end) {
                cells.push_back(text.substr(cell, end - cell));
                break;
            }
            cells.push_back(text.substr(cell, tab - cell));
            cell = tab + 1;
        }
        lines.push_back(std::move(cells));
        start = end + 1;
    }
    return lines;
}

// A snapshot's parts: the part's name -> the table holding it (in
// vornicle_history), the part's change count when copied ("" unknown) and
// the rows copied.
struct PartCopy {
    std::string source;
    std::string version;
    std::string rows;
};
using PartCopies = std::map<std::string, PartCopy>;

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
    bool Exists(const char* schema, const std::string& table) const
    {
        std::string n;
        return store_.QueryValue("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname=$1 AND tablename=$2",
                                 {schema, table}, n)
               && n != "0";
    }
    bool HistoryExists() const { return Exists(kHistorySchema, "snapshots") && Exists(kHistorySchema, "parts"); }
    bool LiveTableExists(const char* table) const { return Exists("vornicle", table); }
    // The parts of snapshot id as listed; false when they cannot be read.
    bool PartsOf(int64_t id, PartCopies& parts) const
    {
        std::string text;
        if (!store_.QueryValue(std::string("SELECT coalesce(string_agg(part||E'\\t'||source||E'\\t'||coalesce(version::text,'')"
                                           "||E'\\t'||rows,E'\\n'),'') FROM ")
                                   + kHistorySchema + ".parts WHERE snapshot=$1",
                               {std::to_string(id)}, text))
            return false;
        parts.clear();
        for (const auto& cells : SplitLines(text))
            if (cells.size() == 4)
                parts[cells[0]] = {cells[1], cells[2], cells[3]};
        return true;
    }
    // Each versioned part's change count now; empty on a database made
    // before the server counted them (every part is then copied).
    std::map<std::string, std::string> PartVersions() const
    {
        std::map<std::string, std::string> versions;
        std::string text;
        if (LiveTableExists("part_versions")
            && store_.QueryValue("SELECT coalesce(string_agg(part||E'\\t'||n::text, E'\\n'),'') FROM vornicle.part_versions",
                                 {}, text))
            for (const auto& cells : SplitLines(text))
                if (cells.size() == 2)
                    versions[cells[0]] = cells[1];
        return versions;
    }
    // Whether the month's own fields may be named as the live table holds
    // them: its trigger copies them before they change (databases made
    // before it have none).
    bool DefersCopies() const
    {
        std::string n;
        return store_.QueryValue("SELECT count(*) FROM pg_catalog.pg_trigger WHERE tgname='dlc_record_xf_keep' "
                                 "AND tgrelid=to_regclass('vornicle.dlc_record_xf')",
                                 {}, n)
               && n != "0";
    }
    std::string Check(const Snapshot& snapshot, const PartCopies& parts, const std::set<std::string>& restored) const;

    RecordStore& store_;
};

std::optional<PendingSnapshot> ServerHistory::Copy(const std::string& action, SnapshotKind kind, StoreError& error)
{
    error = {};
    const auto fail = [this, &error](const std::string& what) {
        const StoreError cause = store_.LastFailure();
        // A server gone is said as such: no snapshot is not what stops the change.
        error = cause.kind == StoreErrorKind::Unreachable ? cause : HistoryFailure(what + "（" + cause.Text() + "）");
        return std::nullopt;
    };
    std::string state;
    if (!store_.QueryValue("SELECT n::text FROM vornicle.data_version", {}, state))
        return fail("无法读取数据库的状态");
    if (!store_.Execute(std::string("CREATE SCHEMA IF NOT EXISTS ") + kHistorySchema)
        || !store_.Execute(std::string("CREATE TABLE IF NOT EXISTS ") + kHistorySchema
                           + ".snapshots (id bigint PRIMARY KEY, time text NOT NULL, action text NOT NULL, "
                             "consumption bigint, register bigint, kind text NOT NULL, state text NOT NULL, "
                             "consumption_id text, register_id text)")
        || !store_.Execute(std::string("CREATE TABLE IF NOT EXISTS ") + kHistorySchema
                           + ".parts (snapshot bigint NOT NULL, part text NOT NULL, source text NOT NULL, version bigint, "
                             "rows bigint NOT NULL, PRIMARY KEY (snapshot, part))"))
        return fail("无法创建历史快照的表");
    PendingSnapshot pending;
    std::string newest;
    if (!store_.QueryValue(std::string("SELECT coalesce((SELECT id::text||E'\\t'||state||E'\\t'||coalesce(consumption::text,'')"
                                       "||E'\\t'||coalesce(register::text,'') FROM ")
                               + kHistorySchema + ".snapshots ORDER BY id DESC LIMIT 1),'')",
                           {}, newest))
        return fail("无法读取历史快照");
    const std::vector<std::vector<std::string>> newestLine = SplitLines(newest);
    const bool haveNewest = newestLine.size() == 1 && newestLine[0].size() == 4;
    if (haveNewest && newestLine[0][1] == state) {
        // The newest snapshot holds this very state.
        pending.copied = false;
        return pending;
    }
    PartCopies newestParts;
    if (haveNewest && !PartsOf(ToInt(newestLine[0][0]), newestParts))
        return fail("无法读取历史快照");
    const std::map<std::string, std::string> versions = PartVersions();
    const bool defers = DefersCopies();
    std::string next;
    if (!store_.QueryValue(std::string("SELECT coalesce(max(id),0)+1 FROM ") + kHistorySchema + ".snapshots", {}, next))
        return fail("无法读取历史快照");
    const int64_t id = ToInt(next);
    // The month's and the register's rows: as the copy counts them, or as
    // the newest snapshot lists them when its part is taken over.
    std::optional<int64_t> counts[2];
    PartCopies parts;
    for (const Part& part : Parts()) {
        if (!part.always && !LiveTableExists(part.table))
            continue;
        const auto version = versions.find(part.name);
        const std::string now = part.versioned && version != versions.end() ? version->second : "";
        const auto before = newestParts.find(part.name);
        const int counted = std::string_view(part.table) == store_detail::kProgramTables[0].table ? 0
                            : std::string_view(part.table) == store_detail::kProgramTables[1].table ? 1
                                                                                                   : -1;
        if (!now.empty() && before != newestParts.end() && before->second.version == now) {
            parts[part.name] = before->second;
            if (counted >= 0 && !counts[counted])
                counts[counted] = counted == 0 ? ToInt(newestLine[0][2]) : ToInt(newestLine[0][3]);
            continue;
        }
        if (part.deferred && !now.empty() && defers) {
            // Named as it lies: the live table's trigger copies it before
            // the first statement that would change it.
            std::string n;
            if (!store_.QueryValue(std::string("SELECT count(*)::text FROM vornicle.") + part.table, {}, n))
                return fail("无法读取表" + std::string(part.table));
            if (counted >= 0)
                counts[counted] = ToInt(n);
            parts[part.name] = {"", now, n};
            continue;
        }
        const std::string source = "s" + std::to_string(id) + "_" + part.name;
        std::string where;
        for (size_t f = 1; part.sparse && f < part.fields.size(); ++f)
            where += std::string(where.empty() ? " WHERE " : " OR ") + part.fields[f] + " IS NOT NULL";
        if (!store_.Execute("CREATE TABLE " + HistoryTable(source) + " AS SELECT " + FieldList(part.fields) + " FROM vornicle."
                            + part.table + where))
            return fail("无法复制表" + std::string(part.table));
        if (counted >= 0 && !part.sparse)
            counts[counted] = store_.ChangedRows();
        parts[part.name] = {source, now, std::to_string(store_.ChangedRows())};
    }
    std::string ids[2];
    for (size_t t = 0; t < 2; ++t)
        if (!store_.QueryValue(std::string("SELECT coalesce(pg_sequence_last_value(pg_get_serial_sequence('vornicle.")
                                   + store_detail::kProgramTables[t].table + "','id'))::text,'')",
                               {}, ids[t]))
            return fail("无法读取编号计数");
    if (counts[0].value_or(0) == 0)
        kind = SnapshotKind::Routine;
    Snapshot& s = pending.snapshot;
    s.id = id;
    s.time = LocalTimeNow();
    s.action = action.substr(0, 400);
    s.consumptionRows = counts[0].value_or(0);
    s.registerRows = counts[1].value_or(0);
    s.kind = kind;
    s.state = state;
    if (!store_.ExecuteWithParameters(std::string("INSERT INTO ") + kHistorySchema
                                          + ".snapshots VALUES (?,?,?,?,?,?,?,?,?)",
                                      {std::to_string(id), s.time, s.action, std::to_string(*s.consumptionRows),
                                       std::to_string(*s.registerRows), kind == SnapshotKind::Month ? "month" : "routine",
                                       state, ids[0], ids[1]}))
        return fail("无法记录历史快照");
    for (const auto& [name, copy] : parts)
        if (!store_.ExecuteWithParameters(std::string("INSERT INTO ") + kHistorySchema
                                              + ".parts VALUES (?, ?, ?, nullif(?, '')::bigint, ?::bigint)",
                                          {std::to_string(id), name, copy.source, copy.version, copy.rows}))
            return fail("无法记录历史快照");
    pending.copied = true;
    return pending;
}

void ServerHistory::Remove(int64_t id)
{
    // The tables no other snapshot names, then the snapshot's rows; a
    // snapshot listed without parts (none were recorded) had its tables
    // named after itself.
    const std::string n = std::to_string(id);
    std::string drop = std::string("DO $$ DECLARE t text; BEGIN ")
                       + "IF to_regclass('vornicle_history.parts') IS NOT NULL THEN "
                         "FOR t IN SELECT p.source FROM vornicle_history.parts p WHERE p.snapshot="
                       + n
                       + " AND p.source<>'' AND NOT EXISTS (SELECT 1 FROM vornicle_history.parts q WHERE q.source=p.source AND q.snapshot<>"
                       + n
                       + ") LOOP EXECUTE 'DROP TABLE IF EXISTS vornicle_history.'||quote_ident(t); END LOOP; "
                         "IF NOT EXISTS (SELECT 1 FROM vornicle_history.parts WHERE snapshot="
                       + n + ") THEN ";
    for (const char* table : {"dlc_record_xf", "hr_employee", "cf", "dlc_ambiguous"})
        drop += std::string("DROP TABLE IF EXISTS ") + kHistorySchema + ".s" + n + "_" + table + "; ";
    drop += std::string("END IF; DELETE FROM vornicle_history.parts WHERE snapshot=") + n + "; END IF; "
            + "DELETE FROM vornicle_history.snapshots WHERE id=" + n + "; END $$";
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
    // A table several snapshots name counts with the newest of them: pruning
    // the older ones frees nothing of it. A part not copied yet takes no
    // room.
    const std::string sql =
        std::string("SELECT s.id, s.time, s.action, s.consumption, s.register, s.kind, s.state, "
                    "(SELECT coalesce(sum(pg_total_relation_size(to_regclass('vornicle_history.'||quote_ident(p.source)))),0) "
                    "FROM vornicle_history.parts p WHERE p.snapshot=s.id AND p.source<>'' AND NOT EXISTS (SELECT 1 FROM "
                    "vornicle_history.parts q WHERE q.source=p.source AND q.snapshot>s.id)) FROM ")
        + kHistorySchema + ".snapshots s ORDER BY s.id DESC";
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

// Why a snapshot cannot be brought back ("" when it can): each part to be
// restored there with its fields, and the rows its description lists.
std::string ServerHistory::Check(const Snapshot& snapshot, const PartCopies& parts,
                                 const std::set<std::string>& restored) const
{
    for (const Part& part : Parts()) {
        if (!restored.count(part.name))
            continue;
        const auto copy = parts.find(part.name);
        if (copy == parts.end()) {
            if (part.always)
                return std::string("缺少表") + part.table;
            continue;
        }
        const std::string& name = copy->second.source;
        // A part never copied is the live table's, which has changed since.
        if (name.empty())
            return std::string("缺少表") + part.table;
        std::string fields;
        if (!store_.QueryValue("SELECT string_agg(a.attname::text, ',' ORDER BY a.attnum) FROM pg_catalog.pg_attribute a "
                               "JOIN pg_catalog.pg_class c ON c.oid=a.attrelid JOIN pg_catalog.pg_namespace n "
                               "ON n.oid=c.relnamespace WHERE n.nspname=$1 AND c.relname=$2 AND a.attnum>0 "
                               "AND NOT a.attisdropped",
                               {kHistorySchema, name}, fields))
            return "无法读取表" + name;
        if (fields.empty())
            return std::string("缺少表") + part.table;
        if (fields != FieldList(part.fields))
            return std::string("表") + part.table + "的字段不符";
        // The rows: the month's and the register's as the snapshot lists
        // them, the check results' as copied.
        const bool month = std::string_view(part.table) == store_detail::kProgramTables[0].table;
        if (month || std::string_view(part.table) == store_detail::kProgramTables[1].table) {
            std::string n;
            if (!store_.QueryValue("SELECT count(*) FROM " + HistoryTable(name), {}, n))
                return "无法读取表" + name;
            if (part.sparse) {
                if (n != copy->second.rows)
                    return "消费记录的核对结果应有" + copy->second.rows + "条，实有" + n + "条";
                continue;
            }
            const std::optional<int64_t>& listed = month ? snapshot.consumptionRows : snapshot.registerRows;
            if (!listed || *listed != ToInt(n))
                return std::string(month ? "消费记录" : "人事资料") + "应有"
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
    PartCopies parts;
    if (!PartsOf(id, parts))
        return failWith(store_.LastFailure());
    // A part the server has not seen change since the snapshot copied it
    // stays as it is (the check part's count covers the whole month: the
    // month is untouched when it is the same; its own fields alone the
    // same, only the check results go back). The others are restored.
    const std::map<std::string, std::string> versions = PartVersions();
    const auto same = [&parts, &versions](const Part& part) {
        const auto copy = parts.find(part.name);
        const auto now = versions.find(part.name);
        return part.versioned && copy != parts.end() && now != versions.end() && !copy->second.version.empty()
               && copy->second.version == now->second;
    };
    const Part& rows = Parts()[0];
    const Part& check = Parts()[1];
    const bool monthSame = same(check);
    const bool rowsSame = same(rows) || monthSame;
    std::set<std::string> restored;
    for (const Part& part : Parts())
        if (!same(part) && !(&part == &rows && rowsSame) && !(&part == &check && monthSame))
            restored.insert(part.name);
    if (const std::string reason = Check(*target, parts, restored); !reason.empty())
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
    // commit, as they would for a file being replaced. The month is its own
    // fields joined by id with the check results copied (rows without
    // any have none there); with its own fields unchanged, the rows whose
    // check results differ from the copy's are written, and no other.
    const bool markThere = LiveTableExists("dlc_ambiguous");
    const store_detail::TableFields& month = store_detail::kProgramTables[0];
    bool ok = true;
    for (const store_detail::TableFields& table : store_detail::kProgramTables)
        if (&table == &month ? !rowsSame : restored.count(table.table) != 0)
            ok = ok && store_.Execute(std::string("TRUNCATE vornicle.") + table.table);
    if (ok && !rowsSame) {
        std::string select;
        for (const char* f : month.fields)
            select += (select.empty() ? "" : ",") + std::string(IsCheckField(f) ? "c." : "r.") + f;
        ok = store_.Execute(std::string("INSERT INTO vornicle.") + month.table + " (" + FieldList(month.fields) + ") SELECT "
                            + select + " FROM " + HistoryTable(parts[rows.name].source) + " r LEFT JOIN "
                            + HistoryTable(parts[check.name].source) + " c ON c.id=r.id ORDER BY r.id");
    } else if (ok && !monthSame) {
        const std::vector<const char*> checked(check.fields.begin() + 1, check.fields.end());
        const std::string copy = HistoryTable(parts[check.name].source);
        std::string assign;
        for (const char* f : checked)
            assign += std::string(assign.empty() ? "" : ",") + f + "=c." + f;
        // The present check results, as the snapshot just taken holds them
        // (the newest, copied or already there): the rows to write are
        // those where the two copies differ, found without reading the
        // month.
        PartCopies present;
        std::string newestId;
        const bool havePresent = before && store_.QueryValue(std::string("SELECT max(id)::text FROM ") + kHistorySchema
                                                                 + ".snapshots", {}, newestId)
                                 && PartsOf(ToInt(newestId), present) && present.count(check.name) != 0
                                 && !present[check.name].source.empty();
        if (havePresent) {
            // In two steps, each with a plan the server cannot find itself
            // for tables it has no statistics of: the two copies (up to a
            // month each) sorted in memory and merged into the rows that
            // differ, and those rows (a few hundred thousand at most, often a
            // few thousand) written through the month's key, not by hashing
            // all of its million ids. The settings last until the statement
            // after them is done.
            const std::string now = HistoryTable(present[check.name].source);
            ok = store_.Execute("SET LOCAL work_mem = '256MB'")
                 && store_.Execute("DROP TABLE IF EXISTS pg_temp.vornicle_restore_rows")
                 && store_.Execute("CREATE TEMP TABLE vornicle_restore_rows ON COMMIT DROP AS SELECT coalesce(b.id,a.id) AS id,"
                                   + FieldList(checked, "b.") + " FROM " + now + " a FULL JOIN " + copy
                                   + " b ON a.id=b.id WHERE (" + FieldList(checked, "a.") + ") IS DISTINCT FROM ("
                                   + FieldList(checked, "b.") + ")")
                 && store_.Execute("RESET work_mem") && store_.Execute("SET LOCAL enable_hashjoin = off")
                 && store_.Execute("SET LOCAL enable_mergejoin = off")
                 && store_.Execute(std::string("UPDATE vornicle.") + month.table + " m SET " + assign
                                   + " FROM pg_temp.vornicle_restore_rows c WHERE m.id=c.id")
                 && store_.Execute("RESET enable_hashjoin") && store_.Execute("RESET enable_mergejoin");
        } else {
            std::string any, clear;
            for (const char* f : checked) {
                any += std::string(any.empty() ? "" : " OR ") + "m." + f + " IS NOT NULL";
                clear += std::string(clear.empty() ? "" : ",") + f + "=NULL";
            }
            ok = store_.Execute(std::string("UPDATE vornicle.") + month.table + " m SET " + assign + " FROM " + copy
                                + " c WHERE m.id=c.id AND (" + FieldList(checked, "m.") + ") IS DISTINCT FROM ("
                                + FieldList(checked, "c.") + ")")
                 && store_.Execute(std::string("UPDATE vornicle.") + month.table + " m SET " + clear + " WHERE (" + any
                                   + ") AND NOT EXISTS (SELECT 1 FROM " + copy + " c WHERE c.id=m.id)");
        }
    }
    for (size_t p = 2; ok && p < Parts().size(); ++p) {
        const Part& part = Parts()[p];
        if (!restored.count(part.name))
            continue;
        const auto copy = parts.find(part.name);
        if (!part.always) {
            if (markThere)
                ok = store_.Execute(std::string("TRUNCATE vornicle.") + part.table);
            if (ok && copy != parts.end() && !markThere)
                ok = store_.Execute("CREATE TABLE vornicle.dlc_ambiguous (kind integer, empno citext COLLATE \"C\", "
                                    "empname citext COLLATE \"C\", deptname citext COLLATE \"C\")");
        }
        if (ok && copy != parts.end())
            ok = store_.Execute(std::string("INSERT INTO vornicle.") + part.table + " (" + FieldList(part.fields)
                                + ") SELECT " + FieldList(part.fields) + " FROM " + HistoryTable(copy->second.source)
                                + (std::string_view(part.fields[0]) == "id" ? " ORDER BY id" : ""));
    }
    for (size_t t = 0; ok && t < 2; ++t) {
        std::string last;
        ok = store_.QueryValue(std::string("SELECT coalesce(") + (t == 0 ? "consumption_id" : "register_id")
                                   + ",'') FROM " + kHistorySchema + ".snapshots WHERE id=" + std::to_string(id),
                               {}, last);
        const std::string sequence =
            std::string("pg_get_serial_sequence('vornicle.") + store_detail::kProgramTables[t].table + "','id')";
        if (ok)
            ok = store_.QueryValue(last.empty() ? "SELECT setval(" + sequence + ", 1, false)::text"
                                                : "SELECT setval(" + sequence + ", " + std::to_string(ToInt(last)) + ", true)::text",
                                   {}, last);
    }
    if (!ok)
        return failWith(store_.LastFailure());
    // The restored counts are what the snapshot lists (a table left as it
    // was holds them already).
    const int64_t consumption = rowsSame ? target->consumptionRows.value_or(-1) : store_.TableRowCount(month.table);
    const int64_t people = restored.count(store_detail::kProgramTables[1].table) ? store_.TableRowCount("hr_employee")
                                                                                  : target->registerRows.value_or(-1);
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
