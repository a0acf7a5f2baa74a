// The server's text of the statements the handlers write for the file
// store: rows in the ids' order where the statement names none, the match
// partner the file store's index finds first, parameters numbered as SQLite
// numbers them.
#include "store/server_sql.h"

#include <gtest/gtest.h>

namespace vornicle::store_detail {
namespace {

TEST(ServerStatement, GivesTheServersTextOfEachForm)
{
    struct Case {
        const char* name;
        const char* written;
        const char* server;
    };
    const Case cases[] = {
        {"a view in the ids' order", "select * from dlc_record_xf where empno1<>''",
         "select * from dlc_record_xf where empno1<>'' ORDER BY id"},
        {"a subquery's grouping is not the view's",
         "select * from dlc_record_xf where empno in (select empno from   dlc_record_xf group by empno having count (id) > 1)",
         "select * from dlc_record_xf where empno in (select empno from   dlc_record_xf group by empno having count (id) > 1) "
         "ORDER BY id"},
        {"an order of its own stays", "select * from hr_employee order by empname",
         "select * from hr_employee order by empname"},
        {"a grouping of its own gets no order", "select * from hr_employee group by empno",
         "select * from hr_employee group by empno"},
        {"a table without ids", "select * from cf", "select * from cf"},
        {"a longer table name is another table", "select * from hr_employee2", "select * from hr_employee2"},
        {"parameters", "select * from hr_employee where empno=? and empname=?",
         "select * from hr_employee where empno=$1 and empname=$2 ORDER BY id"},
        {"numbered parameters and a bare one after them", "update cf set empno=?2, empname=? where empno=?1",
         "update cf set empno=$2, empname=$3 where empno=$1"},
        {"a question mark in quotes is text", "update cf set empname='?' where empno=?",
         "update cf set empname='?' where empno=$1"},
        {"match by number: the lowest id",
         "update dlc_record_xf,hr_employee set dlc_record_xf.empno1=hr_employee.empno,dlc_record_xf.empname2="
         "hr_employee.empname,dlc_record_xf.deptname2=hr_employee.deptname where dlc_record_xf.empno=hr_employee.empno ",
         "UPDATE dlc_record_xf SET empno1=p.v0,empname2=p.v1,deptname2=p.v2 FROM (SELECT DISTINCT ON (k.empno) k.empno AS "
         "k0,k.empno AS v0,k.empname AS v1,k.deptname AS v2 FROM hr_employee AS k WHERE k.empno IS NOT NULL ORDER BY "
         "k.empno,k.id) AS p WHERE dlc_record_xf.empno=p.k0"},
        {"match by name: the department's order first",
         "update dlc_record_xf,hr_employee set dlc_record_xf.empno1=hr_employee.empno,dlc_record_xf.empname2="
         "hr_employee.empname,dlc_record_xf.deptname2=hr_employee.deptname where dlc_record_xf.empname=hr_employee.empname ",
         "UPDATE dlc_record_xf SET empno1=p.v0,empname2=p.v1,deptname2=p.v2 FROM (SELECT DISTINCT ON (k.empname) "
         "k.empname AS k0,k.empno AS v0,k.empname AS v1,k.deptname AS v2 FROM hr_employee AS k WHERE k.empname IS NOT "
         "NULL ORDER BY k.empname,k.deptname NULLS FIRST,k.id) AS p WHERE dlc_record_xf.empname=p.k0"},
        {"the flag: a semi-join",
         "update dlc_record_xf,cf set dlc_record_xf.cf='重复' where dlc_record_xf.empno=cf.empno ",
         "UPDATE dlc_record_xf SET cf='重复' WHERE dlc_record_xf.empno IN (SELECT cf.empno FROM cf)"},
        {"no rows at all", "select * from dlc_record_xf where 0", "select * from dlc_record_xf where false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerStatement(c.written), c.server) << c.name;
}

}  // namespace
}  // namespace vornicle::store_detail
