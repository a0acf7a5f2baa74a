#include "store/schema_check.h"

#include "store/sqlite_handles.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace vornicle::store_detail {

const std::array<TableFields, 3> kProgramTables = {{
    {"dlc_record_xf",
     {"id", "skdate", "sktime", "empno", "empname", "deptname", "empje01", "card", "empno1", "empname2", "deptname2",
      "cf"}},
    {"hr_employee", {"id", "empno", "empname", "deptname", "cardtype"}},
    {"cf", {"empno", "empname"}},
}};

namespace {

// The match's mark (ambiguous_match.h), made by the first match that needs it.
const TableFields kMarkTable = {"dlc_ambiguous", {"kind", "empno", "empname", "deptname"}};

// Only ASCII a–z are raised; other bytes, such as those of UTF-8 text, pass through unchanged. A
// null pointer gives "".
std::string Upper(const char* text)
{
    std::string s = text != nullptr ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A NULL column reads as "".
std::string Text(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text != nullptr ? text : "";
}

struct Column {
    std::string shown;  // as declared
    std::string name;   // upper case
    std::string type;   // as declared, upper case
    bool key = false;   // part of the primary key
};

// Every missing item becomes part of one comma-joined part; each entry of others becomes a part of
// its own.
struct Differences {
    std::string missing;   // "表a，表b的字段x、y"
    std::vector<std::string> others;
    void Missing(const std::string& part) { missing += (missing.empty() ? "" : "，") + part; }
};

void CompareTable(sqlite3* db, const TableFields& t, bool optional, Differences& out)
{
    Statement kind;
    if (!kind.Prepare(db, "SELECT type FROM sqlite_master WHERE lower(name)=lower(?1)"))
        return out.others.push_back(std::string("无法读取（") + sqlite3_errmsg(db) + "）");
    sqlite3_bind_text(kind.stmt, 1, t.table, -1, SQLITE_STATIC);
    std::string type;
    if (sqlite3_step(kind.stmt) == SQLITE_ROW)
        type = Text(kind.stmt, 0);
    // An empty type means no row in sqlite_master matched the name, so the table is absent.
    if (type.empty()) {
        if (!optional)
            out.Missing(std::string("表") + t.table);
        return;
    }
    if (type != "table")
        return out.others.push_back(std::string(t.table) + "是" + (type == "view" ? "视图" : type) + "，应为表");
    Statement info;
    // The names are our own constants, plain ASCII without quotes.
    if (!info.Prepare(db, std::string("SELECT name, type, pk FROM pragma_table_info('") + t.table + "')"))
        return out.others.push_back(std::string("无法读取（") + sqlite3_errmsg(db) + "）");
    std::vector<Column> columns;
    while (sqlite3_step(info.stmt) == SQLITE_ROW)
        columns.push_back({Text(info.stmt, 0), Upper(Text(info.stmt, 0).c_str()), Upper(Text(info.stmt, 1).c_str()),
                           sqlite3_column_int(info.stmt, 2) != 0});
    const auto has = [&columns](const char* field) {
        for (const Column& c : columns)
            if (c.name == Upper(field))
                return true;
        return false;
    };
    std::string lacking;
    for (const char* f : t.fields)
        if (!has(f))
            lacking += (lacking.empty() ? "" : "、") + std::string(f);
    // Returning here means a table that lacks a field reports nothing about field order or types.
    if (!lacking.empty())
        return out.Missing(std::string("表") + t.table + "的字段" + lacking);
    const std::string prefix = std::string("表") + t.table;
    // Every wanted field exists by now, so columns has at least fields.size() entries and
    // columns[i] is in range. Only the first misplaced field is reported, for example
    // "第4个字段为empname" when empname sits where empno belongs.
    for (size_t i = 0; i < t.fields.size(); ++i) {
        if (columns[i].name != Upper(t.fields[i]))
            return out.others.push_back(prefix + "的第" + std::to_string(i + 1) + "个字段为"
 + columns[i].shown + "，应为" + t.fields[i]);
    }
    // Declared types were upper-cased, so "text" passes as TEXT, but "VARCHAR" does not. id must
    // also be part of the primary key.
    for (size_t i = 0; i < t.fields.size(); ++i) {
        const char* wanted = DeclaredType(t.fields[i]);
        if (columns[i].type != wanted)
            out.others.push_back(prefix + "的字段" + t.fields[i] + "类型为"
                                 + (columns[i].type.empty() ? std::string("空") : columns[i].type) + "，应为" + wanted);
        else if (std::strcmp(t.fields[i], "id") == 0 && !columns[i].key)
            out.others.push_back(prefix + "的字段id不是主键");
    }
    std::string extra;
    // Positions 0 to fields.size()-1 matched the wanted names, so any column after them is extra.
    for (size_t i = t.fields.size(); i < columns.size(); ++i)
        extra += (extra.empty() ? "" : "、") + columns[i].shown;
    if (!extra.empty())
        out.others.push_back(prefix + "多出字段" + extra);
}

}  // namespace

const char* DeclaredType(const char* field)
{
    // id and kind are INTEGER; every other field is TEXT.
    return std::strcmp(field, "id") == 0 || std::strcmp(field, "kind") == 0 ? "INTEGER" : "TEXT";
}

std::string SchemaDifferences(sqlite3* db)
{
    Differences d;
    for (const TableFields& t : kProgramTables)
        CompareTable(db, t, false, d);
    // A missing mark table is not reported, but one that exists is checked like the others.
    CompareTable(db, kMarkTable, true, d);
    Statement triggers;
    if (!triggers.Prepare(db, "SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name")) {
        d.others.push_back(std::string("无法读取（") + sqlite3_errmsg(db) + "）");
    } else {
        std::string names;
        while (sqlite3_step(triggers.stmt) == SQLITE_ROW)
            names += (names.empty() ? "" : "、") + Text(triggers.stmt, 0);
        if (!names.empty())
            d.others.push_back("有触发器" + names);
    }
    // Missing items come first, then each other difference, all joined by "；".
    std::string out = d.missing.empty() ? std::string() : "缺少" + d.missing;
    for (const std::string& other : d.others)
        out += (out.empty() ? "" : "；") + other;
    return out;
}

}  // namespace vornicle::store_detail
