// The Jet statements of duplicate marking and matching, run verbatim; Jet
// rewriting; parameters; transactions.
#include "store_test_support.h"

#include "store/keyed_lookup.h"

#include <filesystem>

namespace vornicle::test {
namespace {

const char* const kDeleteCf = "delete from cf";
const char* const kCollect =
    "INSERT INTO cf(empno,empname)select empno,empname from dlc_record_xf where empno in (select empno from   "
    "dlc_record_xf group by empno having count (id) > 1)";
const char* const kFlag = "update dlc_record_xf,cf set dlc_record_xf.cf='重复' where dlc_record_xf.empno=cf.empno ";
const char* const kMatchNumber =
    "update dlc_record_xf,hr_employee set "
    "dlc_record_xf.empno1=hr_employee.empno,dlc_record_xf.empname2=hr_employee.empname,dlc_record_xf.deptname2="
    "hr_employee.deptname where dlc_record_xf.empno=hr_employee.empno ";
const char* const kMatchName =
    "update dlc_record_xf,hr_employee set "
    "dlc_record_xf.empno1=hr_employee.empno,dlc_record_xf.empname2=hr_employee.empname,dlc_record_xf.deptname2="
    "hr_employee.deptname where dlc_record_xf.empname=hr_employee.empname ";
const char* const kMatchNameDept =
    "update dlc_record_xf,hr_employee set "
    "dlc_record_xf.empno1=hr_employee.empno,dlc_record_xf.empname2=hr_employee.empname,dlc_record_xf.deptname2="
    "hr_employee.deptname where dlc_record_xf.empname=hr_employee.empname and "
    "dlc_record_xf.deptname=hr_employee.deptname";

// Jet's multi-table UPDATE on small tables a(k,v,f,w), b(k,v,z,w), c(j):
// the rows each form leaves, whatever SQLite statement carries it out.
TEST_F(StoreTest, MultiTableUpdatesLeaveTheRowsJetLeaves)
{
    const char* const setup[] = {
        "create table a(k text, j text, v text, f text, w text)",
        "create table b(k text, j text, v text, z int, w text)",
        "create table c(j text)",
        "insert into a(k,j,v) values ('1','x','a1'),('2','y','a2'),('3','z','a3'),(NULL,'x','a4')",
        "insert into b(k,j,v,z) values ('1','x','b1',1),('2','q','b2',0),('2','y','b2bis',5),('9','x','b9',1)",
        "insert into c(j) values ('x'),('y')",
    };
    struct Case {
        const char* statement;
        const char* query;   // what to look at afterwards
        Rows rows;
    } cases[] = {
        // Values of a partner: rows without one keep theirs; one partner's values.
        {"update a,b set a.v=b.v,a.w=b.j where a.k=b.k ", "select k,v,w from a where k is not '2' order by rowid",
         {{"1", "b1", "x"}, {"3", "a3", "<null>"}, {"<null>", "a4", "<null>"}}},
        // Two partners: the values of one of them, never a mix.
        {"update a,b set a.v=b.v,a.w=b.j where a.k=b.k ",
         "select count(*) from a where k='2' and ((v='b2' and w='q') or (v='b2bis' and w='y'))", {{"1"}}},
        // Three tables.
        {"update a,b,c set a.v=b.v where a.k=b.k and b.j=c.j", "select k,v from a order by rowid",
         {{"1", "b1"}, {"2", "b2bis"}, {"3", "a3"}, {"<null>", "a4"}}},
        // A constant: every row with a partner, however the condition is written.
        {"update a,b set a.f='重复' where a.k=b.k ", "select k,f from a order by rowid",
         {{"1", "重复"}, {"2", "重复"}, {"3", "<null>"}, {"<null>", "<null>"}}},
        {"update a,b set a.f='y' where b.k=a.k", "select k,f from a order by rowid",
         {{"1", "y"}, {"2", "y"}, {"3", "<null>"}, {"<null>", "<null>"}}},
        {"update a,b set a.f=1 where a.k=b.k and b.z>0", "select k,f from a order by rowid",
         {{"1", "1"}, {"2", "1"}, {"3", "<null>"}, {"<null>", "<null>"}}},
        {"update a,b set a.f=1 where a.k>=b.k", "select k,f from a order by rowid",
         {{"1", "1"}, {"2", "1"}, {"3", "1"}, {"<null>", "<null>"}}},
        // The assigned table is the target, aliased and bracketed as given.
        {"UPDATE [a] AS x, b SET b.v = x.v, b.w='s,t' WHERE x.k=b.k", "select k,v,w from b order by rowid",
         {{"1", "a1", "s,t"}, {"2", "a2", "s,t"}, {"2", "a2", "s,t"}, {"9", "b9", "<null>"}}},
    };
    for (const Case& c : cases) {
        SetUp();   // a fresh database for each statement
        for (const char* statement : setup)
            Exec(statement);
        EXPECT_TRUE(store.Execute(c.statement)) << c.statement << ": " << store.LastError();
        EXPECT_EQ(Query(c.query), c.rows) << c.statement;
    }
    // Two target tables: SQLite updates one table only, so it fails.
    EXPECT_FALSE(store.Execute("update a,b set a.v=1, b.v=2 where a.k=b.k"));
    // Every other statement is passed on as written.
    for (const char* unchanged : {
             "select * from dlc_record_xf ",
             "delete from cf",
             kCollect,
             "update dlc_record_xf set cf='重复' where empno='1'",
             "update a,b set a.x=1, b.y=2 where a.k=b.k",
             "update a inner join b on a.k=b.k set a.x=b.x",
             "",
         })
        EXPECT_EQ(RewriteJetStatement(unchanged), unchanged);
}

TEST(JetRewrite, MalformedStatementsAreLeftToTheEngine)
{
    for (const char* text : {"update a,b set", "update a, set x=1", "update a,b set a.x='open", "update a,b set a.x=(1 where",
                             "update [a,b set a.x=1", "update a,b set =1 where a.k=b.k", "update a,b set a.=1",
                             "update a,b set c.x=1 where a.k=b.k", "  update", "update,,set,where"}) {
        const std::string out = RewriteJetStatement(text);
        EXPECT_TRUE(out == text || out.rfind("UPDATE ", 0) == 0) << text << " -> " << out;
    }
}

class JetStatementTest : public StoreTest {
protected:
    Rows Consumptions() { return Query("select empno, empno1, empname2, deptname2, cf from dlc_record_xf order by id"); }
};

TEST_F(JetStatementTest, DuplicateMarkingFlagsEveryCopyOfARepeatedNumber)
{
    SaveConsumption({Consumption("1001", "张三", "食堂"), Consumption("1001", "张三", "食堂"),
                     Consumption("1002", "李四", "财务部"), Consumption("", "无号", "食堂"),
                     Consumption("", "无号", "食堂")});
    for (int run = 0; run < 2; ++run) {
        EXPECT_TRUE(store.Open(kDeleteCf, OpenKind::SqlText));
        EXPECT_FALSE(RecordSetOpen(store));
        Exec(kCollect);
        Exec(kFlag);
        EXPECT_EQ(Query("select empno, empname from cf order by empno"), (Rows{{"1001", "张三"}, {"1001", "张三"}}));
        EXPECT_EQ(Consumptions(), (Rows{{"1001", "<null>", "<null>", "<null>", "重复"},
                                        {"1001", "<null>", "<null>", "<null>", "重复"},
                                        {"1002", "<null>", "<null>", "<null>", "<null>"},
                                        {"<null>", "<null>", "<null>", "<null>", "<null>"},
                                        {"<null>", "<null>", "<null>", "<null>", "<null>"}}));
    }
    // The view of repeated numbers agrees.
    ASSERT_TRUE(store.Open("select * from dlc_record_xf where empno in (select empno from   dlc_record_xf group by "
                           "empno having count (id) > 1)",
                           OpenKind::SqlText));
    EXPECT_EQ(store.RecordCount(), 2);
}

TEST_F(JetStatementTest, MatchesFillTheThreeFieldsOfRowsWithAPartnerOnly)
{
    const std::vector<std::vector<std::string>> consumption = {
        Consumption("1001", "张三", "食堂"),
        Consumption("1002", "李四", "财务部", "old", "旧名", "旧部门"),  // no partner by number
        Consumption("a7", "王五", "财务部"),                            // number differs only in case
        Consumption("", "", "食堂"),                                    // NULL never matches
    };
    ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
    for (const auto& person : std::vector<std::vector<std::string>>{
             {"1001", "张三", "食堂", "A"}, {"A7", "王五", "生产部", "B"}, {"", "", "食堂", "C"}}) {
        ASSERT_TRUE(store.AddNew());
        for (int j = 0; j < 4; ++j)
            ASSERT_TRUE(store.WriteField(j + 1, person[static_cast<size_t>(j)]));
    }
    ASSERT_TRUE(store.Update());

    struct Case {
        const char* name;
        const char* statement;
        Rows expected;
    } cases[] = {
        {"number", kMatchNumber,
         {{"1001", "1001", "张三", "食堂", "<null>"},
          {"1002", "old", "旧名", "旧部门", "<null>"},
          {"a7", "A7", "王五", "生产部", "<null>"},
          {"<null>", "<null>", "<null>", "<null>", "<null>"}}},
        {"name", kMatchName,
         {{"1001", "1001", "张三", "食堂", "<null>"},
          {"1002", "old", "旧名", "旧部门", "<null>"},
          {"a7", "A7", "王五", "生产部", "<null>"},
          {"<null>", "<null>", "<null>", "<null>", "<null>"}}},
        {"name and department", kMatchNameDept,
         {{"1001", "1001", "张三", "食堂", "<null>"},
          {"1002", "old", "旧名", "旧部门", "<null>"},
          {"a7", "<null>", "<null>", "<null>", "<null>"},  // same name, other department
          {"<null>", "<null>", "<null>", "<null>", "<null>"}}},
    };
    for (const Case& c : cases) {
        Exec("delete from dlc_record_xf ");
        SaveConsumption(consumption);
        EXPECT_TRUE(store.Execute(c.statement)) << c.name << ": " << store.LastError();
        EXPECT_EQ(Consumptions(), c.expected) << c.name;
    }
}

TEST_F(JetStatementTest, StatementsFailOnMissingTablesAndFields)
{
    EXPECT_FALSE(store.Execute(""));
    EXPECT_FALSE(store.Execute("update dlc_record_xf,nobody set dlc_record_xf.cf='x' where dlc_record_xf.empno=nobody.empno"));
    EXPECT_FALSE(store.Execute("update dlc_record_xf,cf set dlc_record_xf.nofield='x' where dlc_record_xf.empno=cf.empno"));
    EXPECT_FALSE(store.LastError().empty());
}

TEST_P(StoresStoreTest, ParametersAreNeverReadAsSql)
{
    const std::string tricky = "1' or '1'='1'; drop table hr_employee; --";
    ASSERT_TRUE(store.ExecuteWithParameters("insert into hr_employee(empno, empname) values (?, ?)", {tricky, "O'Neil"}))
        << store.LastError();
    ASSERT_TRUE(store.ExecuteWithParameters("insert into hr_employee(empno, empname) values (?, ?)", {"2", ""}));
    ASSERT_TRUE(store.OpenWithParameters("select * from hr_employee where empno=?", {tricky}));
    EXPECT_EQ(store.RecordCount(), 1);
    EXPECT_EQ(store.ReadFieldText("empname"), "O'Neil");
    ASSERT_TRUE(store.OpenWithParameters("select * from hr_employee where empno=?", {"1' or '1'='1"}));
    EXPECT_TRUE(store.AtEnd());
    // An empty parameter is the empty text, not NULL.
    EXPECT_EQ(Query("select quote(empname) from hr_employee where empno='2'"), (Rows{{"''"}}));
    // The parameter count must fit the statement.
    EXPECT_FALSE(store.ExecuteWithParameters("insert into hr_employee(empno) values (?)", {}));
    EXPECT_FALSE(store.OpenWithParameters("select * from hr_employee where empno=?", {"1", "2"}));
    // A second statement never rides along.
    EXPECT_FALSE(store.Execute("delete from cf; drop table hr_employee"));
    EXPECT_FALSE(store.Open("select * from cf; drop table hr_employee", OpenKind::SqlText));
    EXPECT_EQ(Query("select count(*) from hr_employee")[0][0], "2");
}

TEST_P(StoresStoreTest, RollbackLeavesTheTableAsItWas)
{
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    const Rows before = Query("select * from dlc_record_xf");

    ASSERT_TRUE(store.Begin());
    Exec("delete from dlc_record_xf ");
    SaveConsumption({Consumption("2001", "新", "新部门"), Consumption("2002", "新", "新部门")});
    ASSERT_TRUE(store.Rollback()) << store.LastError();
    EXPECT_EQ(Query("select * from dlc_record_xf"), before);
    EXPECT_FALSE(RecordSetOpen(store));  // its appended records are gone

    ASSERT_TRUE(store.Begin());
    Exec("delete from dlc_record_xf ");
    SaveConsumption({Consumption("3001", "新", "新部门")});
    EXPECT_EQ(Query("select empno from dlc_record_xf"), (Rows{{"1001"}}));  // not visible outside yet
    ASSERT_TRUE(store.Commit()) << store.LastError();
    EXPECT_EQ(Query("select empno from dlc_record_xf"), (Rows{{"3001"}}));
    // The record set stays usable after the commit.
    EXPECT_EQ(store.ReadFieldText("empno"), "3001");
    ASSERT_TRUE(store.MoveFirst());
    EXPECT_EQ(store.ReadFieldText("empno"), "3001");

    EXPECT_FALSE(store.Commit());  // no transaction
    EXPECT_FALSE(store.LastError().empty());
}

}  // namespace
}  // namespace vornicle::test

namespace vornicle::test {
namespace {

// The save follows a refresh that left the record set open on the same table.
TEST_P(StoresStoreTest, SaveInATransactionWhileTheTableIsStillOpenFromARead)
{
    SaveConsumption({Consumption("1", "a", "x"), Consumption("2", "b", "x")});
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    ASSERT_EQ(store.ReadFieldText("empno"), "1");  // mid-read
    ASSERT_TRUE(store.Begin()) << store.LastError();
    Exec("delete from dlc_record_xf ");
    SaveConsumption({Consumption("3", "c", "y")});
    ASSERT_TRUE(store.Commit()) << store.LastError();
    EXPECT_EQ(Query("select empno from dlc_record_xf"), (Rows{{"3"}}));
    ASSERT_EQ(store.Connect(path), 1);
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    EXPECT_EQ(store.RecordCount(), 1);
}

}  // namespace
}  // namespace vornicle::test

namespace vornicle::test {
namespace {

// Runs sql on its own connection to path, as written (Jet rewritten only);
// the rows it changed.
int64_t ExecuteAsWritten(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, RewriteJetStatement(sql).c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    const int64_t changed = sqlite3_changes64(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return changed;
}

// The keyed statements (hashed key lookups) against the same statements run
// as written, on tables whose keys differ in ASCII and other case, hold
// NULL, empty text, trailing blanks, a NUL byte, BLOBs, and keys with two
// partners whose values differ, partners' values of every kind (text,
// integer, NULL, a BLOB holding a NUL byte): every row and the changed count
// agree.
TEST_F(StoreTest, KeyedStatementsLeaveTheRowsTheStatementsAsWrittenLeave)
{
    const char* const setup[] = {
        "create table t1(k text collate nocase, j text collate nocase, v text, w text, f text, b text, "
        "c int, r real)",
        "create table t2(k text collate nocase, j text collate nocase, v text, w text, b text, id integer primary "
        "key)",
        "create table c2(k text collate nocase, n text)",
        "create index t2_kj on t2(k, j)",
        "insert into t1(k,j,v) values ('Ab','x','1'),('aB','X','2'),('ab ','x','3'),(NULL,'x','4'),('','x','5'),"
        "('É','y','6'),('é','y','7'),(cast(x'610062' as text),'z','8'),(cast(x'610063' as text),'z','9'),"
        "(x'4142','x','10'),('AB','q','11'),('zz','x','12'),('','', '13'),('ab','x','14'),('ab','x','15')",
        "insert into t2(k,j,v,w) values ('ab','x','p1','A'),('AB','x','p2','B'),('ab','y','p3','C'),"
        "('','x','p4','D'),(NULL,'x','p5','E'),('é','y','p6','F'),(cast(x'610062' as text),'z','p7','G'),"
        "(x'4142','x','p8','H'),('ab ','X','p9','I'),('','','p10','J'),('zz','x',x'00ff',NULL)",
        "insert into c2(k,n) select k, v from t2",
    };
    const char* const dump =
        "select rowid, quote(k), quote(j), quote(v), quote(w), quote(f), quote(b) from t1 order by rowid";
    struct Case {
        const char* statement;
        bool keyed;   // whether it has a keyed form
    } cases[] = {
        {"update t1,t2 set t1.v=t2.v,t1.w=t2.w where t1.k=t2.k ", true},
        {"update t1,t2 set t1.v=t2.v,t1.w=t2.w where t2.k=t1.k", true},
        {"update t1,t2 set t1.v=t2.v,t1.w=t2.w,t1.b=t2.id where t1.k=t2.k and t1.j=t2.j", true},
        {"update t1,t2 set t1.f='重复' where t1.k=t2.k ", true},
        {"update t1,c2 set t1.f='x' where t1.j=c2.k", true},
        {"insert into c2(k,n)select k,v from t1 where k in (select k from   t1 group by k having count (v) > 1)", true},
        {"insert into c2(k,n) select k, j from t1 where j in (select j from t1 group by j having count(*) > 1)", true},
        // Keys of other collations (found when run), a value that is no plain
        // field, a condition with OR: as written.
        {"update t1,t2 set t1.v=t2.w where t1.v=t2.k", true},
        {"update t1,t2 set t1.v=t2.v||'!' where t1.k=t2.k", false},
        {"update t1,t2 set t1.v=t2.v where t1.k=t2.k or t1.j=t2.j", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store_detail::ParseKeyedStatement(c.statement).has_value(), c.keyed) << c.statement;
        SetUp();
        for (const char* statement : setup)
            Exec(statement);
        const std::string asWritten = path + ".written";
        std::filesystem::copy_file(path, asWritten);
        ASSERT_TRUE(store.Execute(c.statement)) << c.statement << ": " << store.LastError();
        const int64_t changed = store.ChangedRows();
        EXPECT_EQ(changed, ExecuteAsWritten(asWritten, c.statement)) << c.statement;
        EXPECT_EQ(Query(dump), QueryRows(asWritten, dump)) << c.statement;
        EXPECT_EQ(Query("select rowid, quote(k), n from c2 order by rowid"),
                  QueryRows(asWritten, "select rowid, quote(k), n from c2 order by rowid"))
            << c.statement;
    }
}

}  // namespace
}  // namespace vornicle::test
