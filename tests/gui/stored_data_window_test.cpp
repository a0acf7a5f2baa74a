// The stored month in the window is never one click from being lost: a
// cancelled or empty import leaves nothing to save, saving an empty list and
// "清空列表" ask first (No by default), re-saving the register changes
// nothing, and the history window brings a snapshot back.
#include "shell/history_dialog.h"
#include "exchange/workbook_import.h"
#include "lists/report_list.h"
#include "shell/main_window.h"
#include "core/session.h"
#include "store/record_store.h"
#include "window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTabWidget>
#include <QTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vornicle;

namespace {

// A window on a database holding a month of three rows and one person.
struct MonthWindow : test::TestWindow {
    // The rows are written through a second RecordStore on the same CBC.db, and only then is
    // raiseCreated called. Whatever it triggers therefore sees three consumption rows and one
    // person.
    MonthWindow() : TestWindow(true, false)
    {
        RecordStore s;
        EXPECT_EQ(s.Connect(QDir(dir).filePath("CBC.db").toStdString()), 1);
        s.BindConnection();
        EXPECT_TRUE(s.Execute("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')"));
        // Number 1001 goes in twice and 1002 once. These three rows are the count the questions in
        // the tests below must name.
        for (const char* n : {"1001", "1001", "1002"})
            EXPECT_TRUE(s.Execute(std::string("insert into dlc_record_xf(empno,empname) values ('") + n + "','张三')"));
        window->raiseCreated();
    }
    int64_t stored(const char* table) { return window->state().store.TableRowCount(table); }
    bool runImport(WorkbookImport* import, const char* buttonName)
    {
        // The spy is created before the click, so a finish emitted during the click itself is
        // counted. Only if none has arrived yet does it wait, for up to 20 s.
        QSignalSpy finished(import, &WorkbookImport::importFinished);
        click(buttonName);
        return finished.size() > 0 || finished.wait(20000);
    }
};

TEST(StoredDataWindow, SavingAnEmptyListAsksFirstAndNoKeepsTheMonth)
{
    // Each case leaves the list empty while the store still holds 3 rows. The same save, answered
    // No, then follows.
    struct Case {
        const char* name;
        std::function<void(MonthWindow&)> before;
    } cases[] = {
        {"after a restart", [](MonthWindow&) {}},
        {"after a cancelled file dialog",
         [](MonthWindow& w) {
             // Resetting the file answer stands for a cancelled file dialog. The import must still
             // finish so that runImport returns true.
             w.file.reset();
             ASSERT_TRUE(w.runImport(w.window->consumptionImport(), "按钮_消费打开excel"));
         }},
        {"after Esc during an import",
         [](MonthWindow& w) {
             // A 200000-row workbook keeps the import running long enough for Escape to reach its
             // progress window before importFinished arrives.
             w.file = FileDialogAnswer{test::bigWorkbook(w.dir, 200000), 0};
             QSignalSpy finished(w.window->consumptionImport(), &WorkbookImport::importFinished);
             w.click("按钮_消费打开excel");
             ASSERT_NE(w.window->importProgressWindow(), nullptr);
             // An empty spy here proves the import is still running when Escape is pressed.
             ASSERT_TRUE(finished.isEmpty());
             QTest::keyClick(w.window->importProgressWindow(), Qt::Key_Escape);
             ASSERT_TRUE(finished.size() > 0 || finished.wait(20000));
             EXPECT_TRUE(w.lastLog().startsWith("导入已取消")) << w.lastLog().toStdString();
             EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join(";").toStdString();
         }},
    };
    for (const Case& c : cases) {
        MonthWindow w;
        c.before(w);
        EXPECT_EQ(w.window->state().consumptionList.rowCount(), 0) << c.name;   // nothing half-read is kept
        w.messages.clear();
        w.buttons.clear();
        // The answer is No, and YesNoDefaultNo means Enter would give No as well. Either way the 3
        // stored rows stay and no completed save is logged.
        w.answer = MessageAnswer::No;
        w.click("按钮_消费保存");
        ASSERT_EQ(w.messages.size(), 1) << c.name;
        EXPECT_EQ(w.messages[0], "列表为空，保存将删除数据库中的3条消费记录，是否继续？") << c.name;
        EXPECT_EQ(w.buttons[0], MessageButtons::YesNoDefaultNo) << c.name;
        EXPECT_EQ(w.stored("dlc_record_xf"), 3) << c.name;
        EXPECT_FALSE(w.logged().contains("数据保存完毕")) << c.name;
    }
}

TEST(StoredDataWindow, AWorkbookWithoutDataIsRefusedWithoutAQuestion)
{
    // Both a workbook with no cells and one with only a header count as having no data. Each gives
    // one message, which is also the last log line, nothing is loaded, and the store keeps its 3
    // rows.
    for (const char* file : {"read_empty.xlsx", "read_header_only.xlsx"}) {
        MonthWindow w;
        w.file = FileDialogAnswer{test::testDataFile(file), 0};
        ASSERT_TRUE(w.runImport(w.window->consumptionImport(), "按钮_消费打开excel")) << file;
        ASSERT_EQ(w.messages.size(), 1) << file;
        EXPECT_EQ(w.messages[0], "工作簿中没有数据：" + QDir::toNativeSeparators(test::testDataFile(file)));
        EXPECT_EQ(w.lastLog(), w.messages[0]);
        EXPECT_EQ(w.window->state().consumptionList.rowCount(), 0) << file;
        EXPECT_EQ(w.stored("dlc_record_xf"), 3) << file;
    }
}

TEST(StoredDataWindow, ClearAsksNamingTheCountAndNoKeepsListAndTable)
{
    MonthWindow w;
    // Activating view 0 loads all three stored rows, so the clear question can name the count 3.
    emit w.find<QComboBox>("组合框1")->activated(0);
    ASSERT_EQ(w.window->state().consumptionList.rowCount(), 3);
    w.answer = MessageAnswer::No;
    w.click("按钮4");
    ASSERT_EQ(w.messages.size(), 1);
    EXPECT_EQ(w.messages[0], "清空列表将删除数据库中的3条消费记录，是否继续？");
    EXPECT_EQ(w.buttons[0], MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(w.window->state().consumptionList.rowCount(), 3);
    EXPECT_EQ(w.stored("dlc_record_xf"), 3);
}

TEST(StoredDataWindow, RefreshThenSaveLeavesTheRegisterAsItWas)
{
    MonthWindow w;
    w.find<QTabWidget>("选择夹1")->setCurrentIndex(1);
    // There are two refresh-and-save rounds on unchanged data. The store keeps its one employee,
    // and a save logs that nothing was added or updated.
    for (int i = 0; i < 2; ++i) {
        w.click("按钮_刷新人事");
        w.click("按钮_人事资料保存");
    }
    EXPECT_EQ(w.stored("hr_employee"), 1);
    EXPECT_EQ(w.window->state().personnelList.rowCount(), 1);
    EXPECT_TRUE(w.logged().contains("人事资料保存完毕：新增0人，更新0人"));
}

TEST(StoredDataWindow, TheHistoryWindowRestoresASnapshotFromEitherPage)
{
    MonthWindow w;
    // The month is lost by a Yes too many.
    w.answer = MessageAnswer::Yes;
    // With Yes, the empty-list question lets the save delete the stored month, leaving 0 rows for
    // the restore to bring back.
    w.click("按钮_消费保存");
    ASSERT_EQ(w.stored("dlc_record_xf"), 0);

    // The history button must be visible on both pages. Page 1 is checked first and page 0 last,
    // so the test continues on the consumption page.
    for (int page : {1, 0}) {
        w.find<QTabWidget>("选择夹1")->setCurrentIndex(page);
        ASSERT_TRUE(w.button("按钮_历史记录")->isVisible()) << page;
    }
    int rowsShown = -1;
    QString action;
    w.dialogs->onRun = [&](QDialog& shown) {
        auto* dialog = qobject_cast<HistoryDialog*>(&shown);
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return 0;
        // These values are read before the restore, when the only snapshot listed is the one the
        // save took. The restore button stays disabled until a row is selected.
        rowsShown = dialog->历史列表->rowCount();
        action = dialog->历史列表->item(0, 2)->text();
        EXPECT_EQ(dialog->历史列表->item(0, 3)->text(), "3");   // the month's rows before the save
        EXPECT_FALSE(dialog->按钮_恢复->isEnabled());
        dialog->历史列表->selectRow(0);
        QTest::mouseClick(dialog->按钮_恢复, Qt::LeftButton);
        // The restore took a snapshot of what it replaced, shown at once.
        EXPECT_EQ(dialog->历史列表->rowCount(), rowsShown + 1);
        EXPECT_EQ(dialog->历史列表->item(0, 2)->text(), "恢复历史快照前");
        return 0;
    };
    // Clearing here makes index 0 the restore question and index 1 its closing notice.
    w.messages.clear();
    w.buttons.clear();
    // The path boxes name files read before the restore; while the restore's
    // closing message is up, the progress bar still runs busy.
    auto* consumptionPath = w.find<QLineEdit>("编辑框1");
    auto* personnelPath = w.find<QLineEdit>("编辑框2");
    consumptionPath->setText("/home/操作员/桌面/三月.xlsx");
    personnelPath->setText("/home/操作员/桌面/人事.xlsx");
    auto* progress = w.find<QProgressBar>("进度条1");
    int maximumWhenTold = -1;
    // This replaces the message hook so the bar's maximum can be read while the closing notice is
    // up. It still records texts and kinds and returns the fixture's answer.
    w.dialogs->onMessage = [&](const QString& text, MessageButtons kind) {
        w.messages << text;
        w.buttons.push_back(kind);
        if (text.startsWith("已恢复"))
            maximumWhenTold = progress->maximum();
        return w.answer;
    };
    w.click("按钮_历史记录");
    // There are two messages: the restore question, answered Yes, and the Ok notice naming 3
    // consumption rows and 1 person.
    ASSERT_EQ(w.messages.size(), 2);
    EXPECT_TRUE(w.messages[1].contains(QRegularExpression(
        "^已恢复历史快照1（\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d，保存消费数据前）：消费记录3条，人事资料1人$")))
        << w.messages[1].toStdString();
    EXPECT_EQ(w.buttons[1], MessageButtons::Ok);
    EXPECT_EQ(maximumWhenTold, 0);   // busy: no known end
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(progress->value(), 0);
    // Both path boxes are emptied, since the files they named no longer describe the restored
    // data.
    EXPECT_EQ(consumptionPath->text(), "");
    EXPECT_EQ(personnelPath->text(), "");
    EXPECT_EQ(rowsShown, 1);
    EXPECT_EQ(action, "保存消费数据前");
    ASSERT_FALSE(w.messages.isEmpty());
    EXPECT_TRUE(w.messages[0].startsWith("恢复历史快照1")) << w.messages[0].toStdString();
    EXPECT_EQ(w.buttons[0], MessageButtons::YesNoDefaultNo);
    // The restore refills both the store and both lists, and the log records its notice exactly
    // once.
    EXPECT_EQ(w.stored("dlc_record_xf"), 3);
    EXPECT_EQ(w.window->state().consumptionList.rowCount(), 3);
    EXPECT_EQ(w.window->state().personnelList.rowCount(), 1);
    EXPECT_TRUE(w.lastLog().startsWith("总共刷新到3条记录")) << w.lastLog().toStdString();
    EXPECT_EQ(w.logged().filter("已恢复历史快照1").size(), 1);
}

}  // namespace
