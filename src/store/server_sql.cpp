#include "store/server_sql.h"

#include "store/keyed_lookup.h"
#include "store/record_store.h"

#include "base/ascii.h"

#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace vornicle::store_detail {

namespace {

// SQLite-only statements of the handlers, each beside its PostgreSQL text.
// Parameters are cast where the server could not tell their type; a key
// compared as NOCASE compares as citext.
const std::array<std::pair<const char*, const char*>, 9> kServerForms = {{
    // The flags left on numbers that are no longer repeated: the flag is
    // looked at first, so the month's rows without one (nearly all) never
    // reach the lookup in the repeated numbers; the server would otherwise
    // test the lookup first on every row.
    {"update dlc_record_xf set cf=NULL where cf='重复' and (empno is null or empno not in (select empno from cf))",
     "UPDATE dlc_record_xf SET cf=NULL WHERE CASE WHEN cf='重复' THEN empno IS NULL OR empno NOT IN "
     "(SELECT empno FROM cf) ELSE false END"},
    // The repeated numbers grouped by sorting their folded texts byte by
    // byte, which the server does several times faster than a hash of a
    // month's million citext keys (most of them unique). The text is folded
    // as citext folds it for equality (the database's own rules), so the
    // same numbers count as one.
    {"INSERT INTO cf(empno,empname)select empno,empname from dlc_record_xf where empno in "
     "(select empno from   dlc_record_xf group by empno having count (id) > 1)",
     "INSERT INTO cf(empno,empname) SELECT empno,empname FROM dlc_record_xf "
     "WHERE lower(empno::text COLLATE \"default\") COLLATE \"C\" IN (SELECT k FROM "
     "(SELECT lower(empno::text COLLATE \"default\") COLLATE \"C\" AS k FROM dlc_record_xf ORDER BY 1) AS folded "
     "GROUP BY k HAVING count(*) > 1)"},
    {"SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?",
     "SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname=current_schema() AND tablename=$1"},
    {"CREATE TABLE IF NOT EXISTS dlc_ambiguous (\n"
     "  kind INTEGER,\n"
     "  empno TEXT COLLATE NOCASE,\n"
     "  empname TEXT COLLATE NOCASE,\n"
     "  deptname TEXT COLLATE NOCASE\n"
     ")",
     "CREATE TABLE IF NOT EXISTS dlc_ambiguous (kind integer, empno citext COLLATE \"C\", "
     "empname citext COLLATE \"C\", deptname citext COLLATE \"C\")"},
    {"select * from dlc_record_xf where 0", "select * from dlc_record_xf where false"},
    {"SELECT count(*) FROM (SELECT 1 FROM hr_employee WHERE empno IS NOT NULL GROUP BY empno HAVING count(*)>1)",
     "SELECT count(*) FROM (SELECT 1 FROM hr_employee WHERE empno IS NOT NULL GROUP BY empno HAVING count(*)>1) "
     "AS repeated"},
    {"UPDATE hr_employee SET empname=coalesce(NULLIF(?2,''),empname),deptname=coalesce(NULLIF(?3,''),deptname),"
     "cardtype=coalesce(NULLIF(?4,''),cardtype) WHERE empno=?1 AND "
     "(empname IS NOT coalesce(NULLIF(?2,''),empname) COLLATE BINARY OR "
     "deptname IS NOT coalesce(NULLIF(?3,''),deptname) COLLATE BINARY OR "
     "cardtype IS NOT coalesce(NULLIF(?4,''),cardtype) COLLATE BINARY)",
     "UPDATE hr_employee SET empname=coalesce(NULLIF($2::text,''),empname::text),"
     "deptname=coalesce(NULLIF($3::text,''),deptname::text),cardtype=coalesce(NULLIF($4::text,''),cardtype) "
     "WHERE empno=$1::text::citext AND "
     "(empname::text IS DISTINCT FROM coalesce(NULLIF($2::text,''),empname::text) OR "
     "deptname::text IS DISTINCT FROM coalesce(NULLIF($3::text,''),deptname::text) OR "
     "cardtype IS DISTINCT FROM coalesce(NULLIF($4::text,''),cardtype))"},
    {"INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
     "SELECT ?1,NULLIF(?2,''),NULLIF(?3,''),NULLIF(?4,'') WHERE NOT EXISTS "
     "(SELECT 1 FROM hr_employee WHERE empno=?1)",
     "INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
     "SELECT $1::text,NULLIF($2::text,''),NULLIF($3::text,''),NULLIF($4::text,'') WHERE NOT EXISTS "
     "(SELECT 1 FROM hr_employee WHERE empno=$1::text::citext)"},
    {"INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
     "SELECT NULL,NULLIF(?1,''),NULLIF(?2,''),NULLIF(?3,'') WHERE NOT EXISTS "
     "(SELECT 1 FROM hr_employee WHERE id<=CAST(?4 AS INTEGER) AND empno IS NULL AND empname IS NULLIF(?1,'') "
     "AND deptname IS NULLIF(?2,'') AND cardtype IS NULLIF(?3,''))",
     "INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
     "SELECT NULL,NULLIF($1::text,''),NULLIF($2::text,''),NULLIF($3::text,'') WHERE NOT EXISTS "
     "(SELECT 1 FROM hr_employee WHERE id<=CAST($4::text AS bigint) AND empno IS NULL "
     "AND empname IS NOT DISTINCT FROM NULLIF($1::text,'')::citext "
     "AND deptname IS NOT DISTINCT FROM NULLIF($2::text,'')::citext "
     "AND cardtype IS NOT DISTINCT FROM NULLIF($3::text,''))"},
}};

// The register's merge for a whole list: the update of each person found
// by number, the addition of each number not stored (as one statement
// each, see kServerForms above). The rows added are chosen first and
// added in the calls' order, so that ids come in that order.
const std::array<std::pair<const char*, const char*>, 3> kBatchForms = {{
    {"UPDATE hr_employee SET empname=coalesce(NULLIF(?2,''),empname),deptname=coalesce(NULLIF(?3,''),deptname),"
     "cardtype=coalesce(NULLIF(?4,''),cardtype) WHERE empno=?1 AND "
     "(empname IS NOT coalesce(NULLIF(?2,''),empname) COLLATE BINARY OR "
     "deptname IS NOT coalesce(NULLIF(?3,''),deptname) COLLATE BINARY OR "
     "cardtype IS NOT coalesce(NULLIF(?4,''),cardtype) COLLATE BINARY)",
     "UPDATE hr_employee h SET empname=coalesce(NULLIF(b.p2,''),h.empname::text),"
     "deptname=coalesce(NULLIF(b.p3,''),h.deptname::text),cardtype=coalesce(NULLIF(b.p4,''),h.cardtype) "
     "FROM pg_temp.vornicle_batch b WHERE h.empno=b.p1::citext AND "
     "(h.empname::text IS DISTINCT FROM coalesce(NULLIF(b.p2,''),h.empname::text) OR "
     "h.deptname::text IS DISTINCT FROM coalesce(NULLIF(b.p3,''),h.deptname::text) OR "
     "h.cardtype IS DISTINCT FROM coalesce(NULLIF(b.p4,''),h.cardtype)) RETURNING b.ord"},
    {"INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
     "SELECT ?1,NULLIF(?2,''),NULLIF(?3,''),NULLIF(?4,'') WHERE NOT EXISTS "
     "(SELECT 1 FROM hr_employee WHERE empno=?1)",
     "WITH chosen AS MATERIALIZED (SELECT b.ord,b.p1,b.p2,b.p3,b.p4 FROM pg_temp.vornicle_batch b "
     "WHERE NOT EXISTS (SELECT 1 FROM hr_employee h WHERE h.empno=b.p1::citext)), "
     "added AS (INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
     "SELECT p1,NULLIF(p2,''),NULLIF(p3,''),NULLIF(p4,'') FROM chosen ORDER BY ord RETURNING 1) "
     "SELECT ord FROM chosen"},
    // Numbers the register is known not to hold: added without a lookup,
    // each call counted by the number its row was added with.
    {"INSERT INTO hr_employee(empno,empname,deptname,cardtype) VALUES (?1,NULLIF(?2,''),NULLIF(?3,''),NULLIF(?4,''))",
     "WITH added AS (INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
     "SELECT p1,NULLIF(p2,''),NULLIF(p3,''),NULLIF(p4,'') FROM pg_temp.vornicle_batch ORDER BY ord "
     "RETURNING empno::text AS number) "
     "SELECT b.ord FROM pg_temp.vornicle_batch b JOIN added a ON a.number=b.p1"},
}};

// The register's indexes, in the file store's schema: a key found through
// one of them comes first in the index's order of the fields after it.
const std::array<std::array<const char*, 2>, 2> kRegisterIndexes = {{{"empno", nullptr}, {"empname", "deptname"}}};

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (base::IsAsciiSpace(s.back()) || s.back() == ';'))
        s.remove_suffix(1);
    while (!s.empty() && base::IsAsciiSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = base::AsciiLower(c);
    return out;
}

// The fields after `keys` in the register index that begins with them (the
// order the file store's LIMIT 1 meets equal keys in), before the row id.
std::string IndexOrderAfter(const KeyedStatement& keyed)
{
    if (Lower(keyed.keyTable) != "hr_employee")
        return {};
    for (const auto& index : kRegisterIndexes) {
        size_t n = 0;
        while (n < index.size() && index[n] != nullptr && n < keyed.keyColumns.size()
               && Lower(keyed.keyColumns[n]) == index[n])
            ++n;
        if (n != keyed.keyColumns.size())
            continue;
        std::string order;
        for (size_t i = n; i < index.size() && index[i] != nullptr; ++i)
            order += std::string(",k.") + index[i] + " NULLS FIRST";
        return order;
    }
    return {};
}

// update T1,T2 set T1.a=T2.b,... where T1.x=T2.y ...: the partner of each row
// is the first the file store's lookup finds.
std::string PartnerUpdate(const KeyedStatement& keyed)
{
    std::string keys, distinct, join, set;
    for (size_t i = 0; i < keyed.keyColumns.size(); ++i) {
        const std::string key = "k." + keyed.keyColumns[i];
        keys += (i ? "," : "") + key;
        distinct += std::string(i ? " AND " : "") + key + " IS NOT NULL";
        join += std::string(i ? " AND " : "") + keyed.probeTable + "." + keyed.probeColumns[i] + "=p.k" + std::to_string(i);
    }
    std::string columns;
    for (size_t i = 0; i < keyed.keyColumns.size(); ++i)
        columns += (i ? "," : "") + std::string("k.") + keyed.keyColumns[i] + " AS k" + std::to_string(i);
    for (size_t i = 0; i < keyed.values.size(); ++i) {
        std::string_view value = keyed.values[i];
        if (const size_t dot = value.rfind('.'); dot != std::string_view::npos)
            value.remove_prefix(dot + 1);
        columns += ",k." + std::string(value) + " AS v" + std::to_string(i);
        set += (i ? "," : "") + keyed.assignColumns[i] + "=p.v" + std::to_string(i);
    }
    std::string order;
    for (size_t i = 0; i < keyed.keyColumns.size(); ++i)
        order += (i ? "," : "") + std::string("k.") + keyed.keyColumns[i];
    order += IndexOrderAfter(keyed) + ",k.id";
    return "UPDATE " + keyed.probeTable + " SET " + set + " FROM (SELECT DISTINCT ON (" + keys + ") " + columns
           + " FROM " + keyed.keyTable + " AS k WHERE " + distinct + " ORDER BY " + order + ") AS p WHERE " + join;
}

// The statement with what stands in brackets (subqueries) and quotes left
// out, in lower case.
std::string TopLevelLower(std::string_view sql)
{
    std::string out;
    int depth = 0;
    char quote = 0;
    for (const char c : sql) {
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        else if (c == '(')
            ++depth;
        else if (c == ')')
            depth = depth > 0 ? depth - 1 : 0;
        else if (depth == 0)
            out += base::AsciiLower(c);
    }
    return out;
}

// select * from <a table with ids> without an order or a grouping of its
// own (a subquery's may be there): in the ids' order.
bool ReadsRowsUnordered(std::string_view sql)
{
    const std::string lower = Lower(sql);
    for (const char* table : {"dlc_record_xf", "hr_employee"}) {
        const std::string head = std::string("select * from ") + table;
        if (lower.compare(0, head.size(), head) != 0)
            continue;
        if (lower.size() > head.size() && (std::isalnum(static_cast<unsigned char>(lower[head.size()])) || lower[head.size()] == '_'))
            return false;
        const std::string top = TopLevelLower(sql);
        return top.find("order by") == std::string::npos && top.find("group by") == std::string::npos;
    }
    return false;
}

}  // namespace

std::string NumberedParameters(const std::string& sql, int* count)
{
    std::string out;
    out.reserve(sql.size() + 8);
    int highest = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const size_t end = sql.find(c, i + 1);
            const size_t stop = end == std::string::npos ? sql.size() : end + 1;
            out.append(sql, i, stop - i);
            i = stop - 1;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        size_t j = i + 1;
        int number = 0;
        while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
            number = number * 10 + (sql[j++] - '0');
        if (j == i + 1)
            number = highest + 1;
        highest = std::max(highest, number);
        out += '$' + std::to_string(number);
        i = j - 1;
    }
    if (count != nullptr)
        *count = highest;
    return out;
}

std::string ServerStatement(const std::string& sql)
{
    const std::string_view text = Trimmed(sql);
    for (const auto& [written, server] : kServerForms)
        if (text == written)
            return server;
    if (const auto keyed = ParseKeyedStatement(std::string(text)); keyed && keyed->kind == KeyedStatement::Kind::Partner)
        return PartnerUpdate(*keyed);
    std::string statement = RewriteJetStatement(std::string(text));
    if (ReadsRowsUnordered(statement))
        statement += " ORDER BY id";
    return NumberedParameters(statement);
}

std::string BatchStatement(const std::string& sql)
{
    const std::string_view text = Trimmed(sql);
    for (const auto& [written, batch] : kBatchForms)
        if (text == written)
            return batch;
    return {};
}

}  // namespace vornicle::store_detail
