/*
 * Tests the personnel page against the hr_employee register: start-up fills the list, and saving
 * merges the list's rows into the table and then reloads the list from it. Rows are keyed by
 * number, and numbers compare without regard to letter case. Blank cells keep the stored values,
 * and a number listed twice is saved from its last row. Each save logs how many people were added
 * and updated. Search matches whole numbers only. A failed save leaves the stored register as the
 * list shows afterwards, and a run without a database shows a message instead of a count.
 */
#include "page_fixture.h"

using namespace vornicle;
using namespace vornicle::test;

namespace {

class PersonnelPage : public StoresPageTest {
protected:
    // Clears the list first, so only the given rows are saved; the save's result is not checked
    // here, and each test checks the reloaded list itself.
    void addPeople(const std::vector<std::vector<std::string>>& people)
    {
        personnel.clear();
        for (const auto& p : people)
            personnel.appendRow(p);
        SavePersonnelList(ws);
    }
};

TEST_P(PersonnelPage, StartUpConnectsAndFillsTheRegister)
{
    sql("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')");
    MainWindowCreated(ws);
    EXPECT_EQ(ui.captions, QStringList({"Vornicle连接成功"}));
    EXPECT_EQ(rows(personnel), (std::vector<std::vector<std::string>>{{"1001", "张三", "食堂", "A"}}));
    EXPECT_EQ(logged(), QStringList({"当前共有1人"}));
}

TEST_P(PersonnelPage, SaveStoresTheRowsThenReloadsAndNeverDoubles)
{
    addPeople({{"1001", "张三", "食堂", "A"}, {"1002", "李四", "", "B"}});
    // The save is expected to add a "连接成功" caption before the start-up one.
    EXPECT_EQ(ui.captions, QStringList({"连接成功", "Vornicle连接成功"}));
    ASSERT_EQ(personnel.rowCount(), 2);
    // Saving right after the refresh changes nothing.
    EXPECT_TRUE(SavePersonnelList(ws));
    EXPECT_EQ(personnel.rowCount(), 2);
    EXPECT_TRUE(logged().contains("人事资料保存完毕：新增0人，更新0人"));
    EXPECT_EQ(logged().last(), "当前共有2人");
    // An empty cell is stored as NULL.
    ASSERT_TRUE(store.Open("select * from hr_employee where deptname IS Null", OpenKind::SqlText));
    EXPECT_EQ(store.RecordCount(), 1);
    // Clearing the list and saving adds nothing and reloads the table.
    ClearPersonnelList(ws);
    EXPECT_EQ(personnel.rowCount(), 0);
    // An empty list gives the merge nothing to add or remove; the reload brings back both stored
    // people.
    SavePersonnelList(ws);
    EXPECT_EQ(personnel.rowCount(), 2);
}

// Every case starts from the stored row 'li ming', 'dept a'. Number 1001 matches it regardless of
// case, and any text that differs only in case counts as an update ("updated" 1); an identical row
// counts 0.
TEST_P(PersonnelPage, ACorrectionOfLetterCaseIsStoredAsTyped)
{
    // Keys compare without regard to case; the stored texts do not.
    using Row = std::vector<std::string>;
    const struct {
        const char* what;
        Row saved;
        int updated;
    } cases[] = {
        {"name and department", {"1001", "Li Ming", "Dept A", "A"}, 1},
        {"the name only", {"1001", "Li ming", "dept a", "A"}, 1},
        {"the department only", {"1001", "li ming", "DEPT A", "A"}, 1},
        {"nothing", {"1001", "li ming", "dept a", "A"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("delete from hr_employee");
        sql("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','li ming','dept a','A')");
        personnel.clear();
        personnel.appendRow(c.saved);
        ASSERT_TRUE(SavePersonnelList(ws));
        const QStringList saved = logged().filter(QStringLiteral("人事资料保存完毕"));
        ASSERT_FALSE(saved.isEmpty());
        EXPECT_EQ(saved.last().toStdString(), "人事资料保存完毕：新增0人，更新" + std::to_string(c.updated) + "人");
        // The reloaded row equals the saved one, so the new letter case was written, not just
        // compared away.
        EXPECT_EQ(rows(personnel), std::vector<Row>{c.saved});   // reloaded from the table
    }
}

// The register merge, one case a row: what is stored, the list saved, what
// is stored afterwards (in table order) and what the save says.
TEST_P(PersonnelPage, TheMergeKeepsOnePersonPerNumberAndCountsWhatChanged)
{
    using Row = std::vector<std::string>;
    using Rows = std::vector<Row>;
    const struct {
        const char* what;
        Rows stored;
        Rows saved;
        Rows after;
        QStringList said;   // the save's lines, then the refresh's after "当前共有N人"
    } cases[] = {
        {"a new card type is taken", {{"5000", "新人", "车间", "A"}}, {{"5000", "新人", "车间", "Z"}},
         {{"5000", "新人", "车间", "Z"}}, {"人事资料保存完毕：新增0人，更新1人"}},
        {"a number twice in the list: its last row, every field", {},
         {{"5000", "新人", "车间", "N"}, {"5000", "新人2", "车间2", "M"}}, {{"5000", "新人2", "车间2", "M"}},
         {"人事资料保存完毕：新增1人，更新0人", "列表中有1个编号出现在多行，已按每个编号的最后一行保存"}},
        {"a stored number twice in the list: its last row, blanks keep what is stored",
         {{"5000", "旧名", "车间", "A"}, {"6000", "其他", "后勤", "B"}},
         {{"5000", "新人", "车间9", "N"}, {"6000", "其他", "后勤", "B"}, {"5000", "新人2", "", ""}, {"5000", "新人3", "", ""}},
         {{"5000", "新人3", "车间", "A"}, {"6000", "其他", "后勤", "B"}},
         {"人事资料保存完毕：新增0人，更新1人", "列表中有1个编号出现在多行，已按每个编号的最后一行保存"}},
        {"the same register again changes nothing", {{"1001", "张三", "食堂", "A"}, {"1002", "李四", "后勤", "B"}},
         {{"1001", "张三", "食堂", "A"}, {"1002", "李四", "后勤", "B"}},
         {{"1001", "张三", "食堂", "A"}, {"1002", "李四", "后勤", "B"}}, {"人事资料保存完毕：新增0人，更新0人"}},
        {"blank cells keep the stored values", {{"1001", "张三", "食堂", "A"}}, {{"1001", "", "", ""}},
         {{"1001", "张三", "食堂", "A"}}, {"人事资料保存完毕：新增0人，更新0人"}},
        {"a blank cell beside a change", {{"1001", "张三", "食堂", "A"}}, {{"1001", "", "财务", ""}},
         {{"1001", "张三", "财务", "A"}}, {"人事资料保存完毕：新增0人，更新1人"}},
        {"numbers differing in letter case are one person", {}, {{"a9", "甲", "", "C"}, {"A9", "乙", "", ""}},
         {{"A9", "乙", "", ""}}, {"人事资料保存完毕：新增1人，更新0人", "列表中有1个编号出现在多行，已按每个编号的最后一行保存"}},
        {"a number stored in another letter case is updated, not added", {{"a9", "甲", "车间", "C"}, {"b7", "丙", "", ""}},
         {{"A9", "乙", "", ""}, {"B8", "丁", "", ""}}, {{"a9", "乙", "车间", "C"}, {"b7", "丙", "", ""}, {"B8", "丁", "", ""}},
         {"人事资料保存完毕：新增1人，更新1人"}},
        {"a number stored twice before is updated as one and named by the refresh",
         {{"1001", "张三", "食堂", "A"}, {"1001", "张三", "食堂", "A"}, {"1002", "李四", "后勤", "B"}},
         {{"1001", "张三", "财务", "A"}},
         {{"1001", "张三", "财务", "A"}, {"1001", "张三", "财务", "A"}, {"1002", "李四", "后勤", "B"}},
         {"人事资料保存完毕：新增0人，更新1人", "当前共有3人", "人事资料中有1个编号重复"}},
    };
    // Each case starts from an empty table, so the stored rows of one case never reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("delete from hr_employee");
        for (const Row& r : c.stored)
            ASSERT_TRUE(store.ExecuteWithParameters("insert into hr_employee(empno,empname,deptname,cardtype) values "
                                                    "(nullif(?,''),nullif(?,''),nullif(?,''),nullif(?,''))",
                                                    r));
        personnel.clear();
        for (const Row& r : c.saved)
            personnel.appendRow(r);
        // Only the lines this save logs are compared; earlier cases' lines stay in the log.
        const qsizetype before = logged().size();
        ASSERT_TRUE(SavePersonnelList(ws));
        EXPECT_EQ(rows(personnel), c.after);   // reloaded from the table
        QStringList said = logged().mid(before);
        // The refresh's "当前共有N人" line is dropped unless the case expects it; the last case lists
        // "当前共有3人" because the duplicate warning follows it. Example, third case: 5000 appears in
        // rows 1, 3 and 4; row 4 wins with name 新人3 and blank department and type, so 车间 and A
        // stay stored and one person is updated.
        if (c.said.filter("当前共有").isEmpty())
            said.removeIf([](const QString& line) { return line.startsWith("当前共有"); });
        EXPECT_EQ(said, c.said);
    }
}

// Only an exact number is found: "100" and "1001 " find nothing. The quoted texts match no row,
// and "O'Neil" finds its own row, so a quote is compared as a plain character.
TEST_P(PersonnelPage, SearchFindsEqualNumbersOnlyAndQuotesAreJustText)
{
    addPeople({{"1001", "张三", "食堂", "A"}, {"10011", "李四", "后勤", "B"}, {"O'Neil", "王五", "后勤", "B"}});
    struct Case {
        QString text;
        std::vector<std::string> numbers;
    } cases[] = {
        {"1001", {"1001"}},
        {"100", {}},
        {"1001 ", {}},
        {"' or '1'='1", {}},
        {"1001' --", {}},
        {"O'Neil", {"O'Neil"}},
    };
    for (const Case& c : cases) {
        SearchPersonnelByNumber(ws, c.text);
        std::vector<std::string> found;
        for (int64_t r = 0; r < personnel.rowCount(); ++r)
            found.emplace_back(personnel.cell(r, 0));
        EXPECT_EQ(found, c.numbers) << c.text.toStdString();
        // Every search logs the count of the rows it found, also when that count is 0.
        EXPECT_EQ(logged().last(), QStringLiteral("当前共有%1人").arg(c.numbers.size()));
    }
    // A refresh after the searches shows the whole register of 3 again.
    RefreshPersonnelList(ws);
    EXPECT_EQ(personnel.rowCount(), 3);
}

TEST_P(PersonnelPage, FailedSaveAppendsNothing)
{
    addPeople({{"1001", "张三", "食堂", "A"}});
    // A trigger refuses only the 'boom' row, which comes after 2001 in the list.
    refuseWhen("INSERT", "hr_employee", "NEW.empno='boom'");
    personnel.clear();
    personnel.appendRow(std::vector<std::string>{"2001", "a", "b", "c"});
    personnel.appendRow(std::vector<std::string>{"boom", "a", "b", "c"});
    SavePersonnelList(ws);
    const QStringList failed = logged().filter(QStringLiteral("人事资料保存失败："));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains("refused")) << failed[0].toStdString();
    // 2001 is not stored either, so the failed save keeps nothing of the list; it ends with only
    // the row stored before.
    EXPECT_EQ(rows(personnel), (std::vector<std::vector<std::string>>{{"1001", "张三", "食堂", "A"}}));
}

// Built with PageTest(false), which the expectations below show runs without a database.
class PersonnelPageWithoutDatabase : public PageTest {
protected:
    PersonnelPageWithoutDatabase() : PageTest(false) {}
};

TEST_F(PersonnelPageWithoutDatabase, StartAndSaveShowNoDatabase)
{
    MainWindowCreated(ws);
    EXPECT_TRUE(ui.captions.isEmpty());
    personnel.appendRow(std::vector<std::string>{"1001", "张三", "食堂", "A"});
    SavePersonnelList(ws);
    // Start-up and save each show the message once, and start-up sets no caption.
    EXPECT_EQ(ui.messages, QStringList({"没有数据库！", "没有数据库！"}));
    EXPECT_EQ(personnel.rowCount(), 1);   // the list is left as it was
    // A register that could not be read is not counted as 0 people.
    RefreshPersonnelList(ws);
    // The refresh empties the list and logs the reason it could not read, not "当前共有0人".
    EXPECT_EQ(personnel.rowCount(), 0);
    ASSERT_EQ(logged().size(), 1);
    EXPECT_TRUE(logged()[0].startsWith("无法读取人事资料：没有连接数据库")) << logged()[0].toStdString();
}

INSTANTIATE_ON_BOTH_STORES(PersonnelPage);

}  // namespace
