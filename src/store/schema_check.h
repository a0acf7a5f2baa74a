#pragma once
// What the program needs of a database: the three tables with the fields it
// reads and writes (any others may be there too).
//
// | table         | fields                                                          |
// |---------------|-----------------------------------------------------------------|
// | dlc_record_xf | id skdate sktime empno empname deptname empje01 card empno1      |
// |               | empname2 deptname2 cf                                            |
// | hr_employee   | id empno empname deptname cardtype                               |
// | cf            | empno empname                                                    |
#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

namespace vornicle::store_detail {

struct TableFields {
    const char* table;
    std::vector<const char*> fields;
};

// The table above, in the tables' order; each table's fields in its order.
extern const std::array<TableFields, 3> kProgramTables;

// "" when the database has every table and field above; else what it lacks,
// in Chinese ("表hr_employee", "表dlc_record_xf的字段card、cf").
std::string MissingSchemaParts(sqlite3* db);

}  // namespace vornicle::store_detail
