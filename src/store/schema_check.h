#pragma once
// The shape of a database file the program relies on: it writes a list's
// column j into a table's field j, and compares keys as text, so a field
// out of its place, an extra one between them or a number where text
// belongs would store each value in the wrong place, or change it, without
// an error. A trigger or a view could do anything on every write.
//
// | table         | fields, in this order (id INTEGER PRIMARY KEY, kind INTEGER, |
// |               | every other one TEXT)                                         |
// |---------------|---------------------------------------------------------------|
// | dlc_record_xf | id skdate sktime empno empname deptname empje01 card empno1   |
// |               | empname2 deptname2 cf                                          |
// | hr_employee   | id empno empname deptname cardtype                             |
// | cf            | empno empname                                                  |
// | dlc_ambiguous | kind empno empname deptname (the match's mark; may be missing) |
//
// Besides: no trigger anywhere in the database, and each name above a table,
// not a view. Other tables may lie beside them (the program reads none).
#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

namespace vornicle::store_detail {

struct TableFields {
    const char* table;
    std::vector<const char*> fields;
};

// The three tables above, in the tables' order; each table's fields in its order.
extern const std::array<TableFields, 3> kProgramTables;

// The declared type a field of the tables above has: "INTEGER" or "TEXT".
const char* DeclaredType(const char* field);

// "" when the database has the shape above; else what differs, in Chinese,
// parts joined by "；": what is missing first, as one part ("缺少表hr_employee，
// 表dlc_record_xf的字段card、cf"), then each other difference ("表hr_employee
// 的字段empno类型为INTEGER，应为TEXT", "表dlc_record_xf的第4个字段为empname，应为
// empno", "表cf多出字段note", "有触发器wipe", "hr_employee是视图，应为表"), or
// the engine's failure when the schema cannot be read.
std::string SchemaDifferences(sqlite3* db);

}  // namespace vornicle::store_detail
