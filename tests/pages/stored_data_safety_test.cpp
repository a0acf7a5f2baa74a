// Nothing stored changes by accident: every change takes a snapshot first
// (and does not run without one), questions whose Yes deletes stored rows
// name the count and default to No, the register never doubles, failures
// are shown, and a snapshot can be brought back.
#include "core/stored_change.h"
#include "page_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace vornicle;
using namespace vornicle::test;

namespace {

using Row = std::vector<std::string>;

// Builds one consumption list row of eleven cells in the order of the consumption table's fields
// after id (skdate through cf, as the history test's rebuilt table lists them); the defaults give
// the same name and department as the register's only person, and the four trailing match and mark
// cells start empty.
Row consumptionRow(const std::string& number, const std::string& name = "张三", const std::string& dept = "食堂")
{
    return {"2020/3/13", "9:05:07", number, name, dept, "12.5", "早餐", "", "", "", ""};
}

// Every test starts from one register person numbered 1001 and three stored consumption rows, two
// of them numbered 1001, so marking has a duplicate to find, a match has someone to fill in, and
// the counts named in questions come out as 3.
class StoredDataSafety : public PageTest {
protected:
    void SetUp() override
    {
        sql("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')");
        for (const char* n : {"1001", "1001", "1002"})
            sql(std::string("insert into dlc_record_xf(skdate,empno,empname,deptname) values ('2020/3/13','") + n
                + "','张三','食堂')");
    }
    // Counts rows in the database, not in the list, so it shows what a change really stored.
    int64_t storedConsumption() { return store.TableRowCount("dlc_record_xf"); }
    // The tests treat front() as the newest snapshot, the one the last change took.
    std::vector<Snapshot> snapshots() const { return HistoryOf(ws)->List(); }
    // Every row of both tables, as the CLI lists them.
    std::vector<std::vector<std::string>> everything()
    {
        // Both lists are reloaded before they are read, so the result is the stored state of both
        // tables; consumption rows come first, then the register's, and list edits not yet saved
        // are lost.
        RefreshConsumptionList(ws);
        RefreshPersonnelList(ws);
        auto all = rows(consumption);
        for (auto& r : rows(personnel))
            all.push_back(r);
        return all;
    }
};

// One change under test: name labels failures, run performs it on the workspace and reports
// success, and action is the label its snapshot must carry.
struct Change {
    const char* name;
    std::function<bool(Workspace&)> run;
    const char* action;
};

// Seven changes, each of which must take a snapshot first; the argument to RunMatch picks the kind
// of match named beside it.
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
    // The changes run one after another on the same database, so each pass first rebuilds what the
    // previous change consumed.
    for (const Change& c : kChanges) {
        // Empties the fields the matches write, so each match has something to fill even after an
        // earlier match has filled them; otherwise the check that the change altered something
        // would fail.
        sql("update dlc_record_xf set empno1=NULL, empname2=NULL, deptname2=NULL");   // something for the matches to fill
        RefreshConsumptionList(ws);   // the list the save stores
        RefreshPersonnelList(ws);
        // A clear earlier in the loop leaves the table empty; three rows are put back so that
        // every snapshot holds 3 consumption rows.
        const int64_t consumptionBefore = storedConsumption();
        if (consumptionBefore == 0)
            for (const char* n : {"1001", "1001", "1002"})
                sql(std::string("insert into dlc_record_xf(empno,empname,deptname) values ('") + n + "','张三','食堂')");
        const auto stored = everything();
        // The new person is only in the list, so the stored state read above lacks it and a
        // register save has someone to add.
        personnel.appendRow(std::vector<std::string>{"1003", "王五", "后勤", "B"});   // a person the save adds
        const size_t before = snapshots().size();
        // The messages shown are printed on failure, so a question or error that stopped the
        // change is visible.
        ASSERT_TRUE(c.run(ws)) << c.name << ": " << ui.messages.join(";").toStdString();
        const auto all = snapshots();
        // Exactly one snapshot per change: none would lose the way back, two would waste a place
        // in the history.
        ASSERT_EQ(all.size(), before + 1) << c.name;
        EXPECT_EQ(all.front().action, c.action) << c.name;
        // 3 because the table was refilled above whenever a previous change had emptied it.
        EXPECT_EQ(all.front().consumptionRows, 3) << c.name;
        // The snapshot holds the state the change replaced.
        ASSERT_EQ(store.Connect(ws.databasePath.toStdString() + ".none"), 0);   // no connection left
        StoreError error;
        const auto after = everything();
        // Brings back the snapshot this change just took.
        ASSERT_TRUE(HistoryOf(ws)->Restore(all.front().id, false, error)) << error.Text();
        // Reconnecting to the real file and binding it lets the lists read the restored database.
        ASSERT_EQ(store.Connect(ws.databasePath.toStdString()), 1);
        store.BindConnection();
        // The restored rows of both tables equal those read before the change ran.
        EXPECT_EQ(everything(), stored) << c.name;
        // Without this the equality above could pass for a change that altered nothing, proving
        // nothing about the snapshot.
        EXPECT_NE(after, stored) << c.name << " changed nothing";
        // Removes the person the register save added, so the next pass adds them again rather than
        // finding them stored.
        sql("delete from hr_employee where empno='1003'");
    }
}

// A change that fails, or that has nothing to write, must neither add a snapshot nor leave a file
// in the history folder.
TEST_F(StoredDataSafety, ChangesThatFailOrWriteNothingLeaveTheHistoryAsItWas)
{
    // One snapshot exists before the cases, so the id comparison below checks a real list and not
    // just that it stays empty; the error object lives until the end of this statement.
    History(QFileInfo(ws.databasePath).absolutePath().toStdString()).Take(ws.databasePath.toStdString(), "保存消费数据前", *std::make_unique<StoreError>());
    // prepare sets the database and lists up for one case, run performs the change, succeeds is
    // the result it must return.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<bool()> run;
        bool succeeds;
    } cases[] = {
        {"a register saved as it is", [this] { RefreshPersonnelList(ws); }, [this] { return SavePersonnelList(ws); },
         true},
        {"a match that finds nobody", [this] { sql("delete from hr_employee"); }, [this] { return RunMatch(ws, 2); },
         true},
        {"clearing an empty table", [this] { sql("delete from dlc_record_xf"); },
         [this] { return ClearConsumptionTable(ws); }, true},
        {"a save the database refuses",
         [this] {
             // The table holds a row and the list shows it, so the save has a row to insert, which
             // the trigger below aborts.
             sql("insert into dlc_record_xf(empno) values ('1001')");
             RefreshConsumptionList(ws);
             // A TEMP trigger exists only on this connection; RAISE(ABORT) makes every insert into
             // the table fail.
             sql("CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON dlc_record_xf BEGIN SELECT RAISE(ABORT,'refused'); END");
         },
         [this] { return SaveConsumptionList(ws); }, false},
        {"marking the database refuses",
         [this] {
             // A row for marking to update, which the update trigger refuses.
             sql("insert into dlc_record_xf(empno) values ('1001')");
             sql("CREATE TEMP TRIGGER refuse_update BEFORE UPDATE ON dlc_record_xf BEGIN SELECT RAISE(ABORT,'refused'); END");
         },
         [this] { return MarkDuplicates(ws); }, false},
        {"a match the database refuses",
         [this] {
             // A register person with the consumption rows' number, so matching by number has an
             // update to make and the trigger aborts it.
             sql("insert into hr_employee(empno,empname) values ('1001','张三')");
             sql("CREATE TEMP TRIGGER refuse_update BEFORE UPDATE ON dlc_record_xf BEGIN SELECT RAISE(ABORT,'refused'); END");
         },
         [this] { return RunMatch(ws, 1); }, false},
        {"a register the database refuses",   // last: the rule stays
         [this] {
             // Refuses only the insert of person 2001, which the list below holds as its single
             // new row.
             refuseWhen("INSERT", "hr_employee", "NEW.empno='2001'");
             personnel.clear();
             personnel.appendRow(std::vector<std::string>{"2001", "李娜", "人事", ""});
         },
         [this] { return SavePersonnelList(ws); }, false},
    };
    for (const Case& c : cases) {
        // Triggers of earlier cases are dropped first so each case fails only for its own reason;
        // IF EXISTS keeps the drops from failing when none is there.
        for (const char* trigger : {"refuse_insert", "refuse_update", "refuse_person"})
            sql(std::string("DROP TRIGGER IF EXISTS ") + trigger);
        c.prepare();
        const auto before = snapshots();
        // The folder's file names before the run, so a copy made and then not removed shows up in
        // the comparison below.
        const auto files = QDir(QDir(dir).filePath("history")).entryList(QDir::Files);
        EXPECT_EQ(c.run(), c.succeeds) << c.name << ": " << ui.messages.join(";").toStdString();
        const auto after = snapshots();
        // The same count and the same ids in the same order: no snapshot added, and none pruned to
        // make room.
        ASSERT_EQ(after.size(), before.size()) << c.name;
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i].id, before[i].id) << c.name;
        EXPECT_EQ(QDir(QDir(dir).filePath("history")).entryList(QDir::Files), files) << c.name << ": nothing left behind";
    }
}

// With the history folder blocked every change must ask first, refuse on No, and change nothing
// stored.
TEST_F(StoredDataSafety, WithoutASnapshotTheOperatorDecidesAndNoIsTheDefault)
{
    // A file where the history folder should be, so no snapshot can be made.
    std::ofstream(QDir(dir).filePath("history").toStdString()) << "in the way";
    RefreshConsumptionList(ws);
    // The list now holds one row fewer than the database, so a consumption save would change
    // stored rows.
    consumption.removeRow(0);
    const auto before = everything();
    // The question: the snapshot cannot be saved because history is not a folder, continue without
    // one?
    const QString question = "无法保存历史快照：history 不是文件夹。不保存快照继续吗？";
    for (const Change& c : kChanges) {
        ui.messages.clear();
        ui.shownButtons.clear();
        ui.answers = {MessageAnswer::No};
        EXPECT_FALSE(c.run(ws)) << c.name;
        ASSERT_FALSE(ui.messages.isEmpty()) << c.name;
        EXPECT_EQ(ui.messages[0], question) << c.name;
        // Yes and No buttons with No as the default, so a stray Enter keeps the data.
        EXPECT_EQ(ui.shownButtons[0], MessageButtons::YesNoDefaultNo) << c.name;
        // Refusing is logged as a cancelled operation as well as shown.
        EXPECT_TRUE(logged().contains("无法保存历史快照：history 不是文件夹。操作已取消")) << c.name;
        EXPECT_EQ(everything(), before) << c.name;
        RefreshConsumptionList(ws);
        // The reload undoes nothing stored, so one row is dropped again and the next change meets
        // the same situation.
        consumption.removeRow(0);   // a different list, which the save would store
    }
    // Yes: the change runs without one.
    ui.answers = {MessageAnswer::Yes};
    // Answering Yes stores the list of the three rows minus the one removed, 2 rows, with no
    // snapshot.
    ASSERT_TRUE(SaveConsumptionList(ws)) << ui.messages.join(";").toStdString();
    EXPECT_EQ(storedConsumption(), 2);
    EXPECT_TRUE(logged().contains("无法保存历史快照：history 不是文件夹。操作员选择不保存快照继续"));
    // The CLI's way: refused unless told to go on.
    ws.withoutSnapshot = WithoutSnapshot::Refuse;
    ui.messages.clear();
    EXPECT_FALSE(ClearConsumptionTable(ws));
    // value(0) returns an empty string when no message was shown, so a missing message fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(ui.messages.value(0), "无法保存历史快照：history 不是文件夹。操作已取消（加 --no-snapshot 可不保存快照继续）");
    EXPECT_EQ(storedConsumption(), 2);
    // GoOn runs the change without a snapshot and without asking, so the clear empties the table.
    ws.withoutSnapshot = WithoutSnapshot::GoOn;
    EXPECT_TRUE(ClearConsumptionTable(ws));
    EXPECT_EQ(storedConsumption(), 0);
}

// Each question that precedes deleting stored rows must state how many rows are stored and default
// to No.
TEST_F(StoredDataSafety, QuestionsBeforeLosingStoredRowsNameTheCountAndDefaultToNo)
{
    // storedAfterYes is the row count the database must hold after answering Yes; after No it must
    // still hold 3.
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
        // No runs before Yes, so the Yes pass starts from the 3 rows the No pass must have left.
        for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
            if (answer == MessageAnswer::Yes) {
                ASSERT_EQ(storedConsumption(), 3);
            }
            // prepare runs for each answer because the No pass may leave the list as the change
            // last saw it.
            c.prepare();
            ui.messages.clear();
            ui.shownButtons.clear();
            ui.answers = {answer};
            c.run();
            ASSERT_FALSE(ui.messages.isEmpty()) << c.name;
            EXPECT_EQ(ui.messages[0], c.question) << c.name;
            EXPECT_EQ(ui.shownButtons[0], MessageButtons::YesNoDefaultNo) << c.name;
            // For the view case the filter shows 2 of the 3 rows, so Yes leaves those 2 stored;
            // the other cases leave 0.
            EXPECT_EQ(storedConsumption(), answer == MessageAnswer::Yes ? c.storedAfterYes : 3) << c.name;
        }
        // Back to the three rows for the next case.
        consumption.clear();
        for (const char* n : {"1001", "1001", "1002"})
            consumption.appendRow(consumptionRow(n));
        ASSERT_TRUE(SaveConsumptionList(ws));
    }
}

// Saving the register updates people already stored by number and adds new ones, so no person is
// stored twice, and saving again adds and updates nobody.
TEST_F(StoredDataSafety, TheRegisterNeverDoubles)
{
    using People = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        // The expectations in the third case show the number comparison ignoring letter case:
        // a1001 and A1001 are one person, and the last row of the two is the one stored, beside
        // the separate 1001.
        People list;        // saved over the register {1001 张三 食堂 A}
        People stored;      // the register afterwards, in id order
        const char* logLine;
    } cases[] = {
        {"the register re-saved", {{"1001", "张三", "食堂", "A"}}, {{"1001", "张三", "食堂", "A"}},
         "人事资料保存完毕：新增0人，更新0人"},
        {"a known number updates name, department and card type, a new one is added",
         {{"1001", "张三丰", "后勤", "B"}, {"1002", "李四", "食堂", "A"}},
         {{"1001", "张三丰", "后勤", "B"}, {"1002", "李四", "食堂", "A"}}, "人事资料保存完毕：新增1人，更新1人"},
        {"numbers compare as the matches compare them: one person, from the last row",
         {{"a1001", "x", "", ""}, {"A1001", "y", "", ""}},
         {{"1001", "张三", "食堂", "A"}, {"A1001", "y", "<null>", "<null>"}}, "人事资料保存完毕：新增1人，更新0人"},
        {"rows without a number are added once",
         {{"", "王五", "后勤", ""}, {"", "王五", "后勤", ""}, {"", "赵六", "", ""}},
         {{"1001", "张三", "食堂", "A"}, {"<null>", "王五", "后勤", "<null>"}, {"<null>", "王五", "后勤", "<null>"},
          {"<null>", "赵六", "<null>", "<null>"}},
         "人事资料保存完毕：新增3人，更新0人"},
    };
    // Each case starts from the same one-person register and a list holding only its rows.
    for (const Case& c : cases) {
        sql("delete from hr_employee");
        sql("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')");
        personnel.clear();
        for (const auto& p : c.list)
            personnel.appendRow(p);
        ASSERT_TRUE(SavePersonnelList(ws)) << c.name;
        EXPECT_TRUE(logged().contains(c.logLine)) << c.name << ": " << logged().join(";").toStdString();
        People stored;
        // Reading in id order puts the kept person 1001 first and added people after it in the
        // order they were added.
        ASSERT_TRUE(store.Open("select empno,empname,deptname,cardtype from hr_employee order by id", OpenKind::SqlText));
        for (; !store.AtEnd(); store.MoveNext()) {
            std::vector<std::string> r;
            for (const char* f : {"empno", "empname", "deptname", "cardtype"}) {
                std::string v;
                store.ReadField(f, v);
                // An empty value read is written as <null>, so fields saved from empty cells
                // compare as <null>.
                r.push_back(v.empty() ? "<null>" : v);
            }
            stored.push_back(r);
        }
        EXPECT_EQ(stored, c.stored) << c.name;
        // Saving what the save reloaded changes nothing, rows without a number included.
        const auto reloaded = rows(personnel);
        ASSERT_TRUE(SavePersonnelList(ws));
        EXPECT_EQ(rows(personnel), reloaded) << c.name;
        // Only the last completion line counts, since earlier saves in this test logged theirs
        // too; a second save of the reloaded list must add and update nobody, rows without a
        // number included.
        EXPECT_EQ(logged().filter("人事资料保存完毕").last(), "人事资料保存完毕：新增0人，更新0人") << c.name;
    }
}

// A change the database refuses reports why in a message box and in the log, and leaves both
// tables as they were.
TEST_F(StoredDataSafety, FailedChangesAreShownWithTheReasonAndLeaveTheTables)
{
    RefreshConsumptionList(ws);
    const auto before = everything();
    RefreshConsumptionList(ws);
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
        // The database refuses every new consumption row and every update
        // (triggers of this connection, which a save's reconnect ends).
        sql("DROP TRIGGER IF EXISTS refuse_insert");
        sql("DROP TRIGGER IF EXISTS refuse_update");
        // Both inserts and updates are refused, so whichever a change writes with fails.
        sql("CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON dlc_record_xf BEGIN SELECT RAISE(ABORT,'refused'); END");
        sql("CREATE TEMP TRIGGER refuse_update BEFORE UPDATE ON dlc_record_xf BEGIN SELECT RAISE(ABORT,'refused'); END");
        ui.messages.clear();
        EXPECT_FALSE(c.run()) << c.name;
        ASSERT_FALSE(ui.messages.isEmpty()) << c.name;
        // Only the start of the message is fixed, so the rest may carry more detail.
        EXPECT_TRUE(ui.messages[0].startsWith(c.shown)) << ui.messages[0].toStdString();
        EXPECT_TRUE(logged().filter(c.logged).size() > 0) << c.name;
        // A failed save never logs the save's completion line.
        EXPECT_FALSE(logged().contains("数据保存完毕")) << c.name;
        // Reloads the list from the unchanged database so the next case starts from the stored
        // rows.
        RefreshConsumptionList(ws);
    }
    // After all three refusals both tables equal the state before the first.
    EXPECT_EQ(everything(), before);
}

// A restore asks first, names the snapshot's counts and the current one, and on Yes brings back
// both tables, snapshotting what it replaces.
TEST_F(StoredDataSafety, ARestoreAsksThenBringsBackBothTablesAndRefreshesTheLists)
{
    const auto before = everything();
    consumption.clear();
    ui.answers = {MessageAnswer::Yes};
    // Answering Yes to the empty-list question replaces the three stored rows with none, taking a
    // snapshot of them first.
    ASSERT_TRUE(SaveConsumptionList(ws));   // the month replaced by nothing
    ASSERT_EQ(storedConsumption(), 0);
    const int64_t id = snapshots().front().id;

    ui.messages.clear();
    ui.shownButtons.clear();
    ui.answers = {MessageAnswer::No};
    auto refresh = [this] { RefreshConsumptionList(ws); };
    // On No the restore returns false and the table stays empty.
    EXPECT_FALSE(RestoreSnapshot(ws, id, refresh));
    ASSERT_EQ(ui.messages.size(), 1);
    // The question states what the snapshot holds (3 consumption rows, 1 person) and, below, the 0
    // rows it would replace.
    EXPECT_TRUE(ui.messages[0].contains("消费记录3条，人事资料1人")) << ui.messages[0].toStdString();
    EXPECT_TRUE(ui.messages[0].contains("现有的0条消费记录")) << ui.messages[0].toStdString();
    EXPECT_EQ(ui.shownButtons[0], MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(storedConsumption(), 0);

    ui.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(RestoreSnapshot(ws, id, refresh));
    EXPECT_EQ(consumption.rowCount(), 3);   // both lists refreshed
    EXPECT_EQ(personnel.rowCount(), 1);
    EXPECT_TRUE(logged().filter("已恢复历史快照").size() == 1);
    // The restore first snapshots the state it replaces, under the label for restores.
    EXPECT_EQ(snapshots().front().action, "恢复历史快照前");
    EXPECT_EQ(everything(), before);

    ui.messages.clear();
    // An id the history lacks is reported in a single message, with no question asked.
    EXPECT_FALSE(RestoreSnapshot(ws, 999, refresh));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0], "无法恢复历史快照999：没有这个历史快照");

    // A snapshot that is not a database of this program is refused before
    // anything is replaced, and the window works on.
    const auto restored = everything();
    // Empties the copy of snapshot 1, leaving a file that is no database of this program.
    std::ofstream(QDir(dir).filePath("history/000001.db").toStdString(), std::ios::trunc);
    ui.messages.clear();
    ui.answers = {MessageAnswer::Yes};
    EXPECT_FALSE(RestoreSnapshot(ws, 1, refresh));
    // Two messages: the question, answered Yes, and then the refusal, which names all three
    // missing tables.
    ASSERT_EQ(ui.messages.size(), 2);
    EXPECT_EQ(ui.messages[1], "历史快照1已损坏，无法恢复：不是本程序的数据库，缺少表dlc_record_xf，表hr_employee，表cf");
    EXPECT_TRUE(logged().contains(ui.messages[1]));
    // The refused restore replaced nothing.
    EXPECT_EQ(everything(), restored);

    // A description whose counts are empty (they could not be read): the
    // question says so in words.
    const Snapshot newest = snapshots().front();
    char name[32];
    // The number is padded to at least six digits: id 2 gives history/000002.txt.
    std::snprintf(name, sizeof name, "history/%06lld.txt", static_cast<long long>(newest.id));
    std::ofstream(QDir(dir).filePath(name).toStdString(), std::ios::trunc)
        << newest.time << '\t' << newest.action << "\t\t\n";
    ui.messages.clear();
    ui.answers = {MessageAnswer::No};
    EXPECT_FALSE(RestoreSnapshot(ws, newest.id, refresh));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].contains("：消费记录条数无法读取，人事资料人数无法读取。")) << ui.messages[0].toStdString();
    // The unreadable counts are said in words, not put where a number and its unit would stand.
    EXPECT_FALSE(ui.messages[0].contains("无法读取条")) << ui.messages[0].toStdString();
}

}  // namespace
