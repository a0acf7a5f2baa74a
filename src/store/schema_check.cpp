#include "store/schema_check.h"

#include "store/sqlite_handles.h"

#include <array>
#include <set>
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

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string MissingSchemaParts(sqlite3* db)
{
    std::string missing;
    auto add = [&missing](const std::string& part) { missing += (missing.empty() ? "" : "，") + part; };
    for (const TableFields& t : kProgramTables) {
        Statement info;
        // The names are our own constants, plain ASCII without quotes.
        if (!info.Prepare(db, std::string("SELECT name FROM pragma_table_info('") + t.table + "')")) {
            add(std::string("表") + t.table);
            continue;
        }
        std::set<std::string> present;
        while (sqlite3_step(info.stmt) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info.stmt, 0));
            if (name != nullptr)
                present.insert(Lower(name));
        }
        if (present.empty()) {
            add(std::string("表") + t.table);
            continue;
        }
        std::string fields;
        for (const char* f : t.fields)
            if (!present.count(f))
                fields += (fields.empty() ? "" : "、") + std::string(f);
        if (!fields.empty())
            add(std::string("表") + t.table + "的字段" + fields);
    }
    return missing;
}

}  // namespace vornicle::store_detail
