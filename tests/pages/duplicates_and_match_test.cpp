#include "page_fixture.h"

#include "core/list_rows.h"
#include "core/stored_change.h"

#include <functional>
#include <set>

using namespace vornicle;
using namespace vornicle::test;

namespace {

class MarkingAndMatching : public StoresPageTest {
protected:
    // Consumption rows: number, name, department (NULL when empty).
    void consumptionRows(const std::vector<std::array<const char*, 3>>& rs)
    {
        for (const auto& r : rs) {
            std::vector<std::string> p;
            for (const char* v : r)
                p.emplace_back(v);
            ASSERT_TRUE(store.ExecuteWithParameters(
                "insert into dlc_record_xf(empno,empname,deptname) values (nullif(?,''),nullif(?,''),nullif(?,''))", p));
        }
    }
    void register_(const std::vector<std::array<const char*, 3>>& rs)
    {
        for (const auto& r : rs) {
            std::vector<std::string> p;
            for (const char* v : r)
                p.emplace_back(v);
            ASSERT_TRUE(store.ExecuteWithParameters(
                "insert into hr_employee(empno,empname,deptname) values (nullif(?,''),nullif(?,''),nullif(?,''))", p));
        }
    }
    // The consumption table as another program on the database reads it
    // into a list of its own.
    std::vector<std::vector<std::string>> storedByOther(RecordStore& other)
    {
        ReportList table(ConsumptionListColumns());
        EXPECT_TRUE(other.Open("dlc_record_xf", OpenKind::TableName)) << other.LastError();
        EXPECT_TRUE(FillListFromOpenTable(other, table, kConsumptionFields, ui)) << other.LastError();
        other.Close();
        return rows(table);
    }
    // (empno, column) of every list row, in table order.
    std::vector<std::pair<std::string, std::string>> listed(int column) const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (int64_t r = 0; r < consumption.rowCount(); ++r)
            out.emplace_back(consumption.cell(r, 2), consumption.cell(r, column));
        return out;
    }
    int64_t count(const std::string& sqlText)
    {
        EXPECT_TRUE(store.Open(sqlText, OpenKind::SqlText));
        const int64_t n = store.RecordCount();
        store.Close();
        return n;
    }
};

TEST_P(MarkingAndMatching, RepeatedNumbersAreFlaggedExactly)
{
    // Numbers compare without the case of ASCII letters, and only of those.
    consumptionRows({{"1001", "张三", "食堂"}, {"1001", "张三", "食堂"}, {"1002", "李四", "食堂"}, {"", "无号", ""},
                     {"", "无号", ""}, {"a7", "甲", ""}, {"A7", "乙", ""}, {"É8", "丙", ""}, {"é8", "丁", ""}});
    for (int run = 0; run < 2; ++run) {   // running twice changes nothing
        ASSERT_TRUE(MarkDuplicates(ws));
        EXPECT_EQ(listed(10), (std::vector<std::pair<std::string, std::string>>{{"1001", "重复"},
                                                                                {"1001", "重复"},
                                                                                {"1002", ""},
                                                                                {"", ""},
                                                                                {"", ""},
                                                                                {"a7", "重复"},
                                                                                {"A7", "重复"},
                                                                                {"É8", ""},
                                                                                {"é8", ""}}));
        EXPECT_EQ(count("select * from cf"), 4);
    }
    const QStringList lines = logged();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.mid(0, 3), QStringList({"正在验证重复数据.......", "已成功标识重复数据.......", "总共刷新到9条记录"}));
}

// A change run again finds its own work done: the stored data stay as they
// are, and the history keeps no second copy of one state (the earlier
// snapshots would be pushed out by copies of the same month). A change that
// does differ keeps its snapshot, also when it writes the rows it wrote before.
TEST_P(MarkingAndMatching, AChangeRunAgainKeepsNoSecondSnapshot)
{
    register_({{"1001", "张三", "食堂"}, {"2002", "李四", "后勤"}});
    consumptionRows({{"1001", "张三", "食堂"}, {"1001", "张三", "食堂"}, {"2002", "李四", "后勤"}});
    const struct {
        const char* name;
        std::function<bool()> run;
    } changes[] = {
        {"mark duplicates", [this] { return MarkDuplicates(ws); }},
        {"match by number", [this] { return RunMatch(ws, 1); }},
        {"match by name", [this] { return RunMatch(ws, 2); }},
        {"match by name and department", [this] { return RunMatch(ws, 3); }},
    };
    const auto ids = [this] {
        std::vector<int64_t> out;
        for (const Snapshot& s : HistoryOf(ws)->List())
            out.push_back(s.id);
        return out;
    };
    for (const auto& c : changes) {
        ASSERT_TRUE(c.run()) << c.name;
        const auto history = ids();
        for (int again = 0; again < 2; ++again) {
            ASSERT_TRUE(c.run()) << c.name;
            EXPECT_EQ(ids(), history) << c.name << ", run again";
        }
    }
    // The register changed: the same match writes other values and keeps
    // the state before it.
    sql("update hr_employee set deptname='后勤二' where empno='2002'");
    const size_t before = ids().size();
    ASSERT_TRUE(RunMatch(ws, 1));
    EXPECT_EQ(ids().size(), before + 1);
    // A repeated number that became unique: the marking takes its flag away.
    sql("update dlc_record_xf set empno='3003' where id=(select max(id) from dlc_record_xf where empno='1001')");
    ASSERT_TRUE(MarkDuplicates(ws));
    EXPECT_EQ(ids().size(), before + 2);
}

// Each change that keeps a snapshot prunes the history after it: the last
// 20 stay, the older ones go.
TEST_P(MarkingAndMatching, TheHistoryIsPrunedAfterEachChange)
{
    register_({{"1001", "张三", "食堂"}});
    consumptionRows({{"1001", "张三", "食堂"}});
    for (int i = 0; i < 23; ++i) {
        sql("update hr_employee set deptname='部门" + std::to_string(i) + "'");
        ASSERT_TRUE(RunMatch(ws, 1)) << i;
    }
    const std::vector<Snapshot> all = HistoryOf(ws)->List();
    ASSERT_EQ(all.size(), History::kDefaultKeep);
    EXPECT_EQ(all.front().id - all.back().id, static_cast<int64_t>(History::kDefaultKeep) - 1);
}

// After the marking and each match the list shows the table as stored.
// A list that holds the whole table takes only the check results again;
// what another program or this one wrote since the list was read, a cell of
// the list changed, or a view shown, makes the whole table be read instead.
TEST_P(MarkingAndMatching, AfterACheckTheListShowsTheTableAsStored)
{
    register_({{"1001", "张三", "食堂"}, {"2002", "李四", "后勤"}, {"3003", "李四", "食堂"}});
    RecordStore other;   // another program on the same database
    ASSERT_EQ(other.Connect(ws.databasePath.toStdString()), 1);
    other.BindConnection();
    const auto stored = [&] { return storedByOther(other); };
    const auto otherWrites = [&other](const char* statement) {
        return [&other, statement] { ASSERT_TRUE(other.Execute(statement)) << other.LastError(); };
    };
    struct Case {
        const char* name;
        std::function<void()> meanwhile;   // between the list's read and the check
    } cases[] = {
        {"nothing", [] {}},
        {"another program renamed a row", otherWrites("update dlc_record_xf set empname='李四' where empno='1001'")},
        {"another program added a row", otherWrites("insert into dlc_record_xf(empno,empname) values ('1001','张三')")},
        {"this program renamed a row", [this] { sql("update dlc_record_xf set deptname='食堂' where empno='2002'"); }},
        {"a cell of the list changed", [this] { consumption.setCell(1, 4, "别处"); }},
        {"a view shown", [this] { ASSERT_TRUE(ApplyConsumptionFilter(ws, 3)); }},
    };
    static const char* const checks[] = {"验证重复", "按编号", "按姓名", "按姓名和部门"};
    for (const Case& c : cases) {
        for (int check = 0; check < 4; ++check) {
            SCOPED_TRACE(std::string(c.name) + ", " + checks[check]);
            sql("delete from dlc_record_xf");
            consumptionRows({{"1001", "张三", "食堂"}, {"2002", "李四", "食堂"}, {"2002", "王五", ""}, {"", "李四", "后勤"}});
            ASSERT_TRUE(RefreshConsumptionList(ws));
            c.meanwhile();
            ASSERT_TRUE(check == 0 ? MarkDuplicates(ws) : RunMatch(ws, check));
            EXPECT_EQ(rows(consumption), stored());
            // The next check on the list as it now stands.
            ASSERT_TRUE(check == 0 ? RunMatch(ws, 2) : MarkDuplicates(ws));
            EXPECT_EQ(rows(consumption), stored());
        }
    }
}

// The same for a month long enough to be read in two halves at once.
TEST_P(MarkingAndMatching, AfterACheckALongListShowsTheTableAsStored)
{
    register_({{"7", "名7", "部1"}, {"8", "名8", "部2"}, {"9", "名8", "部3"}});
    const int count = static_cast<int>(RecordStore::kSplitReadRecords) + 20000;
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count)
        + ") INSERT INTO dlc_record_xf(empno, empname, deptname) SELECT CAST(i % 50000 AS TEXT), "
          "'名' || CAST(i % 11 AS TEXT), '部' || CAST(i % 3 AS TEXT) FROM n");
    RecordStore other;
    ASSERT_EQ(other.Connect(ws.databasePath.toStdString()), 1);
    other.BindConnection();
    const auto stored = [&] { return storedByOther(other); };
    ASSERT_TRUE(RefreshConsumptionList(ws));
    for (int check = 0; check < 4; ++check) {
        SCOPED_TRACE(check);
        ASSERT_TRUE(check == 0 ? MarkDuplicates(ws) : RunMatch(ws, check));
        EXPECT_TRUE(rows(consumption) == stored());
    }
}

TEST_P(MarkingAndMatching, ANumberThatBecameUniqueLosesItsFlag)
{
    consumptionRows({{"1001", "张三", "食堂"}, {"1001", "张三", "食堂"}, {"1002", "李四", "食堂"}});
    ASSERT_TRUE(MarkDuplicates(ws));
    sql("update dlc_record_xf set empno='1003' where id=(select max(id) from dlc_record_xf where empno='1001')");
    ASSERT_TRUE(MarkDuplicates(ws));
    EXPECT_EQ(listed(10), (std::vector<std::pair<std::string, std::string>>{{"1001", ""}, {"1003", ""}, {"1002", ""}}));
}

TEST_P(MarkingAndMatching, AFailedMarkingChangesNothing)
{
    consumptionRows({{"1001", "张三", "食堂"}, {"1001", "张三", "食堂"}});
    ASSERT_TRUE(MarkDuplicates(ws));
    refuseWhen("UPDATE OF cf", "dlc_record_xf", "NEW.cf='重复'");
    sql("insert into dlc_record_xf(empno) values ('1002')");
    sql("insert into dlc_record_xf(empno) values ('1002')");
    const qsizetype before = logged().size();
    EXPECT_FALSE(MarkDuplicates(ws));
    EXPECT_EQ(logged().mid(before), QStringList({"正在验证重复数据.......", "更新语句有问题"}));
    EXPECT_EQ(count("select * from cf"), 2);   // the earlier run's rows, untouched
    EXPECT_EQ(count("select * from dlc_record_xf where cf='重复'"), 2);
}

TEST_P(MarkingAndMatching, MatchChoicesFillTheThreeColumns)
{
    register_({{"1001", "张三", "食堂"}, {"2002", "李四", "后勤"}});
    struct Case {
        int choice;
        std::array<const char*, 3> row;
        std::vector<std::string> expected;   // 编号2, 姓名2, 部门2
    } cases[] = {
        {1, {"1001", "别名", "别处"}, {"1001", "张三", "食堂"}},
        {1, {"9999", "张三", "食堂"}, {"", "", ""}},
        {2, {"9999", "李四", "食堂"}, {"2002", "李四", "后勤"}},
        {3, {"9999", "李四", "食堂"}, {"", "", ""}},          // same name, other department
        {3, {"9999", "李四", "后勤"}, {"2002", "李四", "后勤"}},
        {1, {"", "", ""}, {"", "", ""}},                      // NULL never matches
    };
    for (const Case& c : cases) {
        sql("delete from dlc_record_xf");
        consumptionRows({c.row});
        bool closed = false;
        ASSERT_TRUE(RunMatch(ws, c.choice, [&] { closed = true; }));
        EXPECT_TRUE(closed);
        ASSERT_EQ(consumption.rowCount(), 1);
        EXPECT_EQ((std::vector<std::string>{std::string(consumption.cell(0, 7)), std::string(consumption.cell(0, 8)),
                                            std::string(consumption.cell(0, 9))}),
                  c.expected)
            << "choice " << c.choice << " row " << c.row[0];
    }
    EXPECT_EQ(logged().mid(logged().size() - 3),
              QStringList({"消费记录已纠正请检查", "总共刷新到1条记录", "已匹配0条，未匹配1条"}));   // the NULL row
}

// Rows whose key several register entries share: each match fills them as
// before, counts them and marks them for the fifth view.
TEST_P(MarkingAndMatching, RowsOfASharedKeyAreCountedAndListed)
{
    using Rows = std::vector<std::array<const char*, 3>>;
    const Rows offices = {{"1001", "王伟", "食堂"}, {"1002", "王伟", "财务"}, {"2001", "李娜", "人事"}, {"2002", "李娜", "仓库"}};
    const Rows month = {{"1001", "王伟", "食堂"}, {"1002", "王伟", "财务"}, {"", "李娜", ""}};
    struct Case {
        const char* what;
        Rows people;
        Rows rows;
        int choice;
        std::vector<std::string> marked;   // 编号 of the rows the fifth view lists
        QStringList said;                  // the log after "消费记录已纠正请检查" and the refresh
    } cases[] = {
        {"by name: both 王伟 and the 李娜 without number", offices, month, 2, {"1001", "1002", ""},
         {"已匹配3条，未匹配0条", "有3条消费记录对应多名人员（按姓名），已按其中一人填入，请核对"}},
        {"by number: numbers are unique", offices, month, 1, {}, {"已匹配2条，未匹配1条"}},
        {"by name and department: each pair is unique, NULL matches nothing", offices, month, 3, {},
         {"已匹配2条，未匹配1条"}},
        {"by name and department: two entries share both", {{"1", "王伟", "食堂"}, {"2", "王伟", "食堂"}, {"3", "王伟", "财务"}},
         {{"9", "王伟", "食堂"}, {"8", "王伟", "财务"}}, 3, {"9"},
         {"已匹配2条，未匹配0条", "有1条消费记录对应多名人员（按姓名和部门），已按其中一人填入，请核对"}},
        {"by number: a number stored twice", {{"A7", "张三", "食堂"}, {"a7", "张三", "食堂"}}, {{"a7", "", ""}, {"A8", "", ""}}, 1,
         {"a7"}, {"已匹配1条，未匹配1条", "有1条消费记录对应多名人员（按编号），已按其中一人填入，请核对"}},
        {"by name: letter case is no difference", {{"1", "Li Na", "x"}, {"2", "LI NA", "y"}}, {{"5", "li na", ""}}, 2, {"5"},
         {"已匹配1条，未匹配0条", "有1条消费记录对应多名人员（按姓名），已按其中一人填入，请核对"}},
        {"by name: nobody found", offices, {{"7", "赵六", ""}}, 2, {}, {"已匹配0条，未匹配1条"}},
        {"by name: a name held by one entry is not marked",
         {{"1001", "王伟", "食堂"}, {"1002", "王伟", "财务"}, {"3001", "张三", "后勤"}},
         {{"3001", "张三", ""}, {"1001", "王伟", ""}, {"3001", "张三", ""}}, 2, {"1001"},
         {"已匹配3条，未匹配0条", "有1条消费记录对应多名人员（按姓名），已按其中一人填入，请核对"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sql("delete from hr_employee");
        sql("delete from dlc_record_xf");
        register_(c.people);
        consumptionRows(c.rows);
        const qsizetype before = logged().size();
        ASSERT_TRUE(RunMatch(ws, c.choice));
        const QStringList said = logged().mid(before);
        ASSERT_GE(said.size(), 2);
        EXPECT_EQ(said[0], "消费记录已纠正请检查");
        EXPECT_EQ(said[1], QStringLiteral("总共刷新到%1条记录").arg(c.rows.size()));
        EXPECT_EQ(said.mid(2), c.said);
        ASSERT_TRUE(ApplyConsumptionFilter(ws, kAmbiguousView));
        std::vector<std::string> marked;
        for (const auto& row : listed(7))
            marked.push_back(row.first);
        EXPECT_EQ(marked, c.marked);
    }
}

// The mark stays with the rows until the next match, save or clear replaces
// it; a database made before the mark existed lists no rows.
TEST_P(MarkingAndMatching, TheMarkLastsUntilTheNextChangeReplacesIt)
{
    register_({{"1001", "王伟", "食堂"}, {"1002", "王伟", "财务"}});
    consumptionRows({{"1001", "王伟", "食堂"}, {"1003", "李娜", "人事"}});
    const auto marked = [this] {
        EXPECT_TRUE(ApplyConsumptionFilter(ws, kAmbiguousView));
        return consumption.rowCount();
    };
    EXPECT_EQ(marked(), 0);   // no match yet: the database has no mark at all
    ASSERT_TRUE(RunMatch(ws, 2));
    EXPECT_EQ(marked(), 1);
    ASSERT_EQ(store.Connect(ws.databasePath.toStdString()), 1);   // as after a restart
    store.BindConnection();
    EXPECT_EQ(marked(), 1);
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"a match by number", [this] { ASSERT_TRUE(RunMatch(ws, 1)); }},
        {"the list saved again", [this] {
             ASSERT_TRUE(RefreshConsumptionList(ws));
             ASSERT_TRUE(SaveConsumptionList(ws));
         }},
        {"the table cleared", [this] { ASSERT_TRUE(ClearConsumptionTable(ws)); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        if (count("select * from dlc_record_xf") == 0)
            consumptionRows({{"1001", "王伟", "食堂"}});
        ASSERT_TRUE(RunMatch(ws, 2));
        ASSERT_EQ(marked(), 1);
        c.change();
        EXPECT_EQ(marked(), 0);
        EXPECT_EQ(count("select * from dlc_ambiguous"), 0);
    }
}

TEST_P(MarkingAndMatching, SeveralPartnersGiveTheValuesOfOneOfThem)
{
    register_({{"1", "张三", "食堂"}, {"2", "张三", "后勤"}, {"3", "张三", "财务"}});
    consumptionRows({{"9", "张三", "别处"}, {"8", "张三", "别处"}});
    ASSERT_TRUE(RunMatch(ws, 2));
    const std::set<std::vector<std::string>> partners = {{"1", "张三", "食堂"}, {"2", "张三", "后勤"}, {"3", "张三", "财务"}};
    for (int64_t r = 0; r < consumption.rowCount(); ++r) {
        const std::vector<std::string> got = {std::string(consumption.cell(r, 7)), std::string(consumption.cell(r, 8)),
                                              std::string(consumption.cell(r, 9))};
        EXPECT_TRUE(partners.count(got)) << got[0] << " " << got[2];   // never mixed from two people
    }
}

TEST_P(MarkingAndMatching, MatchedRowsMoveBetweenTheViews)
{
    register_({{"1001", "张三", "食堂"}});
    consumptionRows({{"1001", "张三", "食堂"}, {"1002", "李四", "食堂"}});
    ASSERT_TRUE(RunMatch(ws, 1));
    ApplyConsumptionFilter(ws, 1);
    EXPECT_EQ(listed(7), (std::vector<std::pair<std::string, std::string>>{{"1001", "1001"}}));
    ApplyConsumptionFilter(ws, 2);
    EXPECT_EQ(listed(7), (std::vector<std::pair<std::string, std::string>>{{"1002", ""}}));
}

TEST_P(MarkingAndMatching, NoChoiceFailsAndKeepsTheDialog)
{
    bool closed = false;
    EXPECT_FALSE(RunMatch(ws, 0, [&] { closed = true; }));
    EXPECT_FALSE(closed);
    EXPECT_EQ(logged(), QStringList({"更新语句有问题"}));
}

class MarkingWithoutDatabase : public PageTest {
protected:
    MarkingWithoutDatabase() : PageTest(false) {}
};

TEST_F(MarkingWithoutDatabase, BothLogTheStatementProblem)
{
    bool closed = false;
    EXPECT_FALSE(MarkDuplicates(ws));
    EXPECT_FALSE(RunMatch(ws, 1, [&] { closed = true; }));
    EXPECT_FALSE(closed);
    EXPECT_EQ(logged(), QStringList({"更新语句有问题", "更新语句有问题"}));
}

INSTANTIATE_ON_BOTH_STORES(MarkingAndMatching);

}  // namespace
