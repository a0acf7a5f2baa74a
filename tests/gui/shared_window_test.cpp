// One database, several programs: a window idle after any handler locks
// nobody out, a window started while the database was locked connects at
// the next action, and changes made elsewhere (vornicle-cli, a second
// window) are noticed.
#include "window_fixture.h"

#include "both_stores.h"
#include "postgres_support.h"

#include "exchange/workbook_import.h"
#include "lists/report_list.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>

using namespace vornicle;
using namespace vornicle::test;

namespace {

struct CliRun {
    int status = -1;
    QString err;
};

CliRun cli(const QString& home, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(VORNICLE_CLI), QStringList{"--home", home} + args);
    EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// Clicks a button of the page that holds it.
void clickOn(TestWindow& w, int page, const char* button)
{
    w.find<QTabWidget>("选择夹1")->setCurrentIndex(page);
    w.click(button);
}
constexpr int kConsumption = 0;
constexpr int kPersonnel = 1;

// The windows and the command line of a test share CBC.db, or (Server) a
// fresh database on the tests' server, named to both by VORNICLE_DATABASE.
class SharedStore : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        if (GetParam() == StoreKind::File)
            return;
        VORNICLE_TEST_POSTGRES_URL_OR_SKIP(admin);
        std::string error;
        const std::string url = FreshPostgresDatabase(admin, &error);
        ASSERT_FALSE(url.empty()) << error;
        qputenv("VORNICLE_DATABASE", QByteArray::fromStdString(url));
    }
    void TearDown() override { qunsetenv("VORNICLE_DATABASE"); }
};

int64_t consumptionShown(TestWindow& w) { return w.window->state().consumptionList.rowCount(); }
int64_t peopleShown(TestWindow& w) { return w.window->state().personnelList.rowCount(); }

TEST_P(SharedStore, AnIdleWindowLocksNobodyOutAndSeesWhatOthersDid)
{
    TestWindow w(true);
    const QString month = testDataFile("import_month.xlsx");
    ASSERT_EQ(cli(w.dir, {"import-consumption", month}).status, 0);
    ASSERT_EQ(cli(w.dir, {"import-personnel", testDataFile("import_register.xlsx")}).status, 0);
    auto* views = w.find<QComboBox>("组合框1");

    // After each handler, with the window waiting, the command line writes
    // at once (a held lock would make it fail after its wait).
    struct Step {
        const char* handler;
        std::function<void()> run;
        QStringList command;
    } steps[] = {
        {"刷新数据", [&] { clickOn(w, kPersonnel, "按钮_刷新人事"); }, {"mark-duplicates"}},
        {"查编号",
         [&] {
             w.find<QLineEdit>("编辑框3")->setText("1001");
             clickOn(w, kPersonnel, "按钮_人事查询");
         },
         {"match", "name"}},
        {"查全部", [&] { views->setCurrentIndex(0); emit views->activated(0); }, {"match", "number"}},
        {"编号重复", [&] { views->setCurrentIndex(3); emit views->activated(3); }, {"import-consumption", month}},
        {"验证重复", [&] { clickOn(w, kConsumption, "按钮_重复"); }, {"clear", "consumption"}},
        {"保存 (register)", [&] { clickOn(w, kPersonnel, "按钮_人事资料保存"); }, {"import-consumption", month}},
    };
    for (const Step& s : steps) {
        s.run();
        const CliRun r = cli(w.dir, s.command);
        EXPECT_EQ(r.status, 0) << s.handler << " then " << s.command.join(' ').toStdString() << ": "
                               << r.err.toStdString();
    }
    // The last command replaced the month; the window's next action reads
    // it again before it works on it.
    w.window->state().consumptionList.clear();
    views->setCurrentIndex(0);
    emit views->activated(0);
    ASSERT_EQ(consumptionShown(w), 3);
    ASSERT_EQ(cli(w.dir, {"clear", "consumption"}).status, 0);
    clickOn(w, kConsumption, "按钮_重复");   // a change: what others changed is read first
    EXPECT_TRUE(w.logged().contains("数据库已被其他程序修改，已重新读取")) << w.logged().join(';').toStdString();
    EXPECT_EQ(consumptionShown(w), 0);

    // The history window and a restore leave nothing held either.
    const auto snapshots = cli(w.dir, {"history"});
    EXPECT_EQ(snapshots.status, 0);
    w.answer = MessageAnswer::Yes;
    ASSERT_EQ(cli(w.dir, {"import-consumption", month}).status, 0);
    clickOn(w, kPersonnel, "按钮_刷新人事");
    ASSERT_EQ(cli(w.dir, {"restore", "1"}).status, 0);
}

TEST_P(SharedStore, AnUnsavedImportIsKeptAndItsSaveSaysTheStoreChanged)
{
    TestWindow w(true);
    ASSERT_EQ(cli(w.dir, {"import-consumption", testDataFile("import_month.xlsx")}).status, 0);
    w.answer = MessageAnswer::No;   // read, but not saved
    w.file = FileDialogAnswer{testDataFile("import_month.xlsx"), 0};
    clickOn(w, kConsumption, "按钮_消费打开excel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->consumptionImport()->running(); }, 30000));
    ASSERT_EQ(consumptionShown(w), 3);
    ASSERT_EQ(cli(w.dir, {"clear", "consumption"}).status, 0);

    w.messages.clear();
    w.buttons.clear();
    w.answer = MessageAnswer::No;
    clickOn(w, kConsumption, "按钮_消费保存");
    EXPECT_EQ(consumptionShown(w), 3) << "the import is kept";
    ASSERT_FALSE(w.messages.isEmpty());
    EXPECT_EQ(w.messages[0], "数据库中的消费记录在读入列表后已被其他程序修改（现有0条），保存将用列表的3条记录替换它们，是否继续？");
    EXPECT_EQ(w.buttons[0], MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(w.window->state().store.TableRowCount("dlc_record_xf"), 0);
}

TEST_P(SharedStore, TwoWindowsOnOneDatabaseWorkAndNoticeEachOther)
{
    TestWindow a(true);
    ASSERT_EQ(cli(a.dir, {"import-consumption", testDataFile("import_month.xlsx")}).status, 0);
    ASSERT_EQ(cli(a.dir, {"import-personnel", testDataFile("import_register.xlsx")}).status, 0);
    // A number twice, so that the marking below changes the stored rows (a
    // change that changes nothing is nothing for the other window to read).
    ASSERT_TRUE(a.window->state().workspace.store.Execute(
        "insert into dlc_record_xf(empno) select empno from dlc_record_xf where id=(select min(id) from dlc_record_xf)"));
    TestWindow b(false, true, a.dir);
    a.answer = b.answer = MessageAnswer::Yes;
    auto* viewsA = a.find<QComboBox>("组合框1");
    auto* viewsB = b.find<QComboBox>("组合框1");
    viewsA->setCurrentIndex(0);
    emit viewsA->activated(0);
    viewsB->setCurrentIndex(0);
    emit viewsB->activated(0);

    // Each window's changes work beside the other, and the other one reads
    // them before its own next change.
    clickOn(a, kConsumption, "按钮_重复");
    EXPECT_TRUE(a.messages.isEmpty()) << a.messages.join(';').toStdString();
    clickOn(b, kConsumption, "按钮_消费保存");
    EXPECT_TRUE(b.messages.filter("失败").isEmpty()) << b.messages.join(';').toStdString();
    EXPECT_TRUE(b.logged().contains("数据库已被其他程序修改，已重新读取"));
    // A register read from a file (not yet saved) with one more person.
    a.window->state().personnelList.appendRow(std::vector<std::string>{"3001", "王五", "后勤", ""});
    a.window->state().workspace.personnelFromStore = false;
    clickOn(a, kPersonnel, "按钮_人事资料保存");
    EXPECT_TRUE(a.logged().contains("数据库已被其他程序修改，已重新读取"));
    EXPECT_TRUE(a.messages.filter("失败").isEmpty()) << a.messages.join(';').toStdString();
    b.window->state().personnelList.clear();
    clickOn(b, kConsumption, "按钮_重复");
    EXPECT_EQ(peopleShown(b), 3) << "b read the register again";
}

TEST(SharedWindow, AWindowStartedWhileLockedConnectsAtTheNextAction)
{
    const QString home = makeTempDir();
    ASSERT_EQ(cli(home, {"init"}).status, 0);
    ASSERT_EQ(cli(home, {"import-consumption", testDataFile("import_month.xlsx")}).status, 0);
    ASSERT_EQ(cli(home, {"import-personnel", testDataFile("import_register.xlsx")}).status, 0);
    QProcess holder;
    holder.start(QStringLiteral(VORNICLE_SQL_SHELL), {QDir(home).filePath("CBC.db")});
    ASSERT_TRUE(holder.waitForStarted(10000));
    holder.write("BEGIN EXCLUSIVE; INSERT INTO cf(empno) VALUES ('1'); SELECT 'held';\n");
    ASSERT_TRUE(holder.waitForReadyRead(10000));

    TestWindow w(false, true, home);
    ASSERT_FALSE(w.messages.isEmpty());
    EXPECT_TRUE(SaysDatabaseHeldBy(w.messages[0], QStringLiteral("sql_shell"), holder.processId()))
        << w.messages[0].toStdString();
    holder.closeWriteChannel();   // the other program ends, its change undone
    ASSERT_TRUE(holder.waitForFinished(10000));

    w.messages.clear();
    clickOn(w, kPersonnel, "按钮_刷新人事");
    EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join(';').toStdString();
    EXPECT_TRUE(w.logged().contains("已重新连接数据库"));
    EXPECT_EQ(peopleShown(w), 2);
    EXPECT_FALSE(w.logged().contains("当前共有0人"));
    auto* views = w.find<QComboBox>("组合框1");
    views->setCurrentIndex(0);
    emit views->activated(0);
    EXPECT_EQ(consumptionShown(w), 3);
}

INSTANTIATE_ON_BOTH_STORES(SharedStore);

}  // namespace
