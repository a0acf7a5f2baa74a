// Nothing stored changes by accident: every change takes a snapshot first
// (and does not run without one), questions whose Yes deletes stored rows
// name the count and default to No, the register never doubles, failures
// are shown, and a snapshot can be brought back.
#include "core/stored_change.h"
#include "page_fixture.h"

#include <filesystem>
#include <fstream>
#include <functional>

using namespace vornicle;
using namespace vornicle::test;

namespace {

using Row = std::vector<std::string>;

Row consumptionRow(const std::string& number, const std::string& name = "张三", const std::string& dept = "食堂")
{
    return {"2020/3/13", "9:05:07", number, name, dept, "12.5", "早餐", "", "", "", ""};
}

class StoredDataSafety : public PageTest {
protected:
    void SetUp() override
    {
        sql("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')");
        for (const char* n : {"1001", "1001", "1002"})
            sql(std::string("insert into dlc_record_xf(skdate,empno,empname,deptname) values ('2020/3/13','") + n
                + "','张三','食堂')");
    }
    int64_t storedConsumption() { return store.TableRowCount("dlc_record_xf"); }
    std::vector<Snapshot> snapshots() const { return HistoryOf(ws).List(); }
    // Every row of both tables, as the CLI lists them.
    std::vector<std::vector<std::string>> everything()
    {
        RefreshConsumptionList(ws);
        RefreshPersonnelList(ws);
        auto all = rows(consumption);
        for (auto& r : rows(personnel))
            all.push_back(r);
        return all;
    }
};

struct Change {
    const char* name;
    std::function<bool(Workspace&)> run;
    const char* action;
};

const Change kChanges[] = {
    {"save consumption", [](Workspace& ws) { return SaveConsumptionList(ws); }, "保存消费数据前"},
    {"clear consumption", [](Workspace& ws) { return ClearConsumptionTable(ws); }, "清空消费数据前"},
    {"mark duplicates", [](Workspace& ws) { return MarkDuplicates(ws); }, "标识重复数据前"},
    {"match by number", [](Workspace& ws) { return RunMatch(ws, 1); }, "按编号匹配前"},
    {"match by name", [](Workspace& ws) { return RunMatch(ws, 2); }, "按姓名匹配前"},
    {"match by name and department", [](Workspace& ws) { return RunMatch(ws, 3); }, "按姓名和部门匹配前"},
    {"save register", [](Workspace& ws) { return SavePersonnelList(ws); }, "保存人事资料前"},
};

TEST_F(StoredDataSafety, EveryChangeTakesASnapshotOfTheStateBeforeIt)
{
    for (const Change& c : kChanges) {
        RefreshConsumptionList(ws);   // the list the save stores
        RefreshPersonnelList(ws);
        const int64_t consumptionBefore = storedConsumption();
        const size_t before = snapshots().size();
        ASSERT_TRUE(c.run(ws)) << c.name << ": " << ui.messages.join(";").toStdString();
        const auto all = snapshots();
        ASSERT_EQ(all.size(), before + 1) << c.name;
        EXPECT_EQ(all.front().action, c.action) << c.name;
        EXPECT_EQ(all.front().consumptionRows, consumptionBefore) << c.name;
        EXPECT_EQ(all.front().registerRows, 1) << c.name;
    }
}

TEST_F(StoredDataSafety, AChangeWithoutASnapshotDoesNotRun)
{
    // A file where the history folder should be, so no snapshot can be made.
    std::ofstream(QDir(dir).filePath("history").toStdString()) << "in the way";
    RefreshConsumptionList(ws);
    consumption.removeRow(0);
    const auto before = everything();
    for (const Change& c : kChanges) {
        ui.messages.clear();
        EXPECT_FALSE(c.run(ws)) << c.name;
        ASSERT_FALSE(ui.messages.isEmpty()) << c.name;
        EXPECT_TRUE(ui.messages[0].startsWith("无法保存历史快照，操作已取消：")) << ui.messages[0].toStdString();
        EXPECT_TRUE(logged().contains(ui.messages[0])) << c.name;
        EXPECT_EQ(everything(), before) << c.name;
        RefreshConsumptionList(ws);
        consumption.removeRow(0);   // a different list, which the save would store
    }
}

TEST_F(StoredDataSafety, QuestionsBeforeLosingStoredRowsNameTheCountAndDefaultToNo)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> run;
        QString question;
        int64_t storedAfterYes;
    } cases[] = {
        {"saving an empty list", [this] { consumption.clear(); }, [this] { SaveConsumptionList(ws); },
         "列表为空，保存将删除数据库中的3条消费记录，是否继续？", 0},
        {"saving a view", [this] { ApplyConsumptionFilter(ws, 3); }, [this] { SaveConsumptionList(ws); },
         "列表只显示了部分记录（2条），保存将用它们替换数据库中的3条消费记录，未显示的记录会被删除，是否继续保存？", 2},
        {"清空列表", [this] { RefreshConsumptionList(ws); }, [this] { ClearConsumptionPage(ws); },
         "清空列表将删除数据库中的3条消费记录，是否继续？", 0},
    };
    for (const Case& c : cases) {
        for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
            if (answer == MessageAnswer::Yes) {
                ASSERT_EQ(storedConsumption(), 3);
            }
            c.prepare();
            ui.messages.clear();
            ui.shownButtons.clear();
            ui.answers = {answer};
            c.run();
            ASSERT_FALSE(ui.messages.isEmpty()) << c.name;
            EXPECT_EQ(ui.messages[0], c.question) << c.name;
            EXPECT_EQ(ui.shownButtons[0], MessageButtons::YesNoDefaultNo) << c.name;
            EXPECT_EQ(storedConsumption(), answer == MessageAnswer::Yes ? c.storedAfterYes : 3) << c.name;
        }
        // Back to the three rows for the next case.
        consumption.clear();
        for (const char* n : {"1001", "1001", "1002"})
            consumption.appendRow(consumptionRow(n));
        ASSERT_TRUE(SaveConsumptionList(ws));
    }
}

TEST_F(StoredDataSafety, TheRegisterNeverDoubles)
{
    using People = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        People list;        // saved over the register {1001 张三 食堂 A}
        People stored;      // the register afterwards, in id order
        const char* logLine;
    } cases[] = {
        {"the register re-saved", {{"1001", "张三", "食堂", "A"}}, {{"1001", "张三", "食堂", "A"}},
         "人事资料保存完毕：新增0人，更新0人"},
        {"a known number updates name and department, a new one is added",
         {{"1001", "张三丰", "后勤", "B"}, {"1002", "李四", "食堂", "A"}},
         {{"1001", "张三丰", "后勤", "A"}, {"1002", "李四", "食堂", "A"}}, "人事资料保存完毕：新增1人，更新1人"},
        {"numbers compare as the matches compare them", {{"a1001", "x", "", ""}, {"A1001", "y", "", ""}},
         {{"1001", "张三", "食堂", "A"}, {"a1001", "y", "<null>", "<null>"}}, "人事资料保存完毕：新增1人，更新1人"},
        {"rows without a number are added once",
         {{"", "王五", "后勤", ""}, {"", "王五", "后勤", ""}, {"", "赵六", "", ""}},
         {{"1001", "张三", "食堂", "A"}, {"<null>", "王五", "后勤", "<null>"}, {"<null>", "王五", "后勤", "<null>"},
          {"<null>", "赵六", "<null>", "<null>"}},
         "人事资料保存完毕：新增3人，更新0人"},
    };
    for (const Case& c : cases) {
        sql("delete from hr_employee");
        sql("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')");
        personnel.clear();
        for (const auto& p : c.list)
            personnel.appendRow(p);
        ASSERT_TRUE(SavePersonnelList(ws)) << c.name;
        EXPECT_TRUE(logged().contains(c.logLine)) << c.name << ": " << logged().join(";").toStdString();
        People stored;
        ASSERT_TRUE(store.Open("select empno,empname,deptname,cardtype from hr_employee order by id", OpenKind::SqlText));
        for (; !store.AtEnd(); store.MoveNext()) {
            std::vector<std::string> r;
            for (const char* f : {"empno", "empname", "deptname", "cardtype"}) {
                std::string v;
                store.ReadField(f, v);
                r.push_back(v.empty() ? "<null>" : v);
            }
            stored.push_back(r);
        }
        EXPECT_EQ(stored, c.stored) << c.name;
        // Saving what the save reloaded changes nothing, rows without a number included.
        const auto reloaded = rows(personnel);
        ASSERT_TRUE(SavePersonnelList(ws));
        EXPECT_EQ(rows(personnel), reloaded) << c.name;
        EXPECT_EQ(logged().filter("人事资料保存完毕").last(), "人事资料保存完毕：新增0人，更新0人") << c.name;
    }
}

TEST_F(StoredDataSafety, FailedChangesAreShownWithTheReasonAndLeaveTheTables)
{
    RefreshConsumptionList(ws);
    const auto before = everything();
    RefreshConsumptionList(ws);
    // The database refuses every new consumption row and every update.
    sql("CREATE TRIGGER refuse_insert BEFORE INSERT ON dlc_record_xf BEGIN SELECT RAISE(ABORT,'refused'); END");
    sql("CREATE TRIGGER refuse_update BEFORE UPDATE ON dlc_record_xf BEGIN SELECT RAISE(ABORT,'refused'); END");
    struct Case {
        const char* name;
        std::function<bool()> run;
        QString shown;    // the message box starts so
        QString logged;   // and the log line
    } cases[] = {
        {"save", [this] { return SaveConsumptionList(ws); }, "数据保存失败：数据不符合数据库的约束", "数据保存失败：数据不符合数据库的约束"},
        {"mark", [this] { return MarkDuplicates(ws); }, "更新语句有问题：数据不符合数据库的约束", "更新语句有问题"},
        {"match", [this] { return RunMatch(ws, 1); }, "更新语句有问题：数据不符合数据库的约束", "更新语句有问题"},
    };
    for (const Case& c : cases) {
        ui.messages.clear();
        EXPECT_FALSE(c.run()) << c.name;
        ASSERT_FALSE(ui.messages.isEmpty()) << c.name;
        EXPECT_TRUE(ui.messages[0].startsWith(c.shown)) << ui.messages[0].toStdString();
        EXPECT_TRUE(logged().filter(c.logged).size() > 0) << c.name;
        EXPECT_FALSE(logged().contains("数据保存完毕")) << c.name;
        RefreshConsumptionList(ws);
    }
    EXPECT_EQ(everything(), before);
}

TEST_F(StoredDataSafety, ARestoreAsksThenBringsBackBothTablesAndRefreshesTheLists)
{
    const auto before = everything();
    consumption.clear();
    ui.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(SaveConsumptionList(ws));   // the month replaced by nothing
    ASSERT_EQ(storedConsumption(), 0);
    const int64_t id = snapshots().front().id;

    ui.messages.clear();
    ui.shownButtons.clear();
    ui.answers = {MessageAnswer::No};
    auto refresh = [this] { RefreshConsumptionList(ws); };
    EXPECT_FALSE(RestoreSnapshot(ws, id, refresh));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].contains("消费记录3条，人事资料1人")) << ui.messages[0].toStdString();
    EXPECT_TRUE(ui.messages[0].contains("现有的0条消费记录")) << ui.messages[0].toStdString();
    EXPECT_EQ(ui.shownButtons[0], MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(storedConsumption(), 0);

    ui.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(RestoreSnapshot(ws, id, refresh));
    EXPECT_EQ(consumption.rowCount(), 3);   // both lists refreshed
    EXPECT_EQ(personnel.rowCount(), 1);
    EXPECT_TRUE(logged().filter("已恢复历史快照").size() == 1);
    EXPECT_EQ(snapshots().front().action, "恢复历史快照前");
    EXPECT_EQ(everything(), before);

    ui.messages.clear();
    EXPECT_FALSE(RestoreSnapshot(ws, 999, refresh));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0], "无法恢复历史快照999：没有这个历史快照");
}

}  // namespace
