// Closing the main window: at once when it is idle with nothing unsaved;
// otherwise a question naming what would be lost, Enter answering No.
#include "exchange/workbook_import.h"
#include "shell/main_window.h"
#include "core/session.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QDir>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

using namespace vornicle;

namespace {

// A personnel workbook of `people` rows below its title row.
QString registerWorkbook(const QString& dir, int people)
{
    // The path is fixed inside the given directory, so a second call on the same directory writes
    // over the first workbook.
    const QString path = QDir(dir).filePath("register.xlsx");
    lxw_workbook* wb = workbook_new(path.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    // Row 0 holds only a title cell. Rows 1 to people each hold a number such as "P1" and a name,
    // so people = 5 writes six rows, and the question must then count 5 imported records.
    worksheet_write_string(ws, 0, 0, "编号", nullptr);
    for (int r = 1; r <= people; ++r) {
        worksheet_write_string(ws, static_cast<lxw_row_t>(r), 0, ("P" + std::to_string(r)).c_str(), nullptr);
        worksheet_write_string(ws, static_cast<lxw_row_t>(r), 1, "某人", nullptr);
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void, and this one returns a QString.
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    return path;
}

void importAndWait(test::TestWindow& w, WorkbookImport* import, const char* button)
{
    // The spy exists before the click, so a finish signalled during the click is still caught. In
    // that case size() > 0 skips wait(), which only waits for a later emission and would otherwise
    // run out its timeout.
    QSignalSpy finished(import, &WorkbookImport::importFinished);
    w.click(button);
    // Because this helper returns void, a failure here leaves only the helper; the calling case
    // goes on.
    ASSERT_TRUE(finished.size() > 0 || finished.wait(20000));
}

// Each case prepares a fresh window and then presses Esc with No as the answer. A case with no
// question must close at once; a case with a question must keep the window, and then close it when
// the close box is answered Yes.
TEST(WindowClose, AsksOnlyWhenSomethingWouldBeLost)
{
    const struct {
        const char* name;
        std::function<void(test::TestWindow&)> prepare;
        const char* question;   // what the question names (null: no question)
    } cases[] = {
        {"idle", [](test::TestWindow&) {}, nullptr},
        {"stored lists shown", [](test::TestWindow& w) { w.click("按钮_重复"); }, nullptr},
        {"consumption import not saved",
         [](test::TestWindow& w) {
             w.file = FileDialogAnswer{test::testDataFile("import_month.xlsx"), 0};
             w.answer = MessageAnswer::No;   // to the save question
             importAndWait(w, w.window->consumptionImport(), "按钮_消费打开excel");
         },
         "消费数据列表中有"},
        {"consumption import saved",
         [](test::TestWindow& w) {
             w.file = FileDialogAnswer{test::testDataFile("import_month.xlsx"), 0};
             // Yes to the save question leaves nothing unsaved, so Esc must close without asking.
             w.answer = MessageAnswer::Yes;
             importAndWait(w, w.window->consumptionImport(), "按钮_消费打开excel");
         },
         nullptr},
        {"personnel import not saved",
         [](test::TestWindow& w) {
             // The personnel buttons are on page 1, and click() asserts the button is visible, so
             // the page is shown first.
             w.find<QTabWidget>("选择夹1")->setCurrentIndex(1);
             w.file = FileDialogAnswer{registerWorkbook(w.dir, 5), 0};
             importAndWait(w, w.window->personnelImport(), "按钮_人事资料导入EXCEL");
         },
         "人事资料列表中有5条导入的记录尚未保存"},
        {"personnel import saved",
         [](test::TestWindow& w) {
             w.find<QTabWidget>("选择夹1")->setCurrentIndex(1);
             w.file = FileDialogAnswer{registerWorkbook(w.dir, 5), 0};
             importAndWait(w, w.window->personnelImport(), "按钮_人事资料导入EXCEL");
             w.click("按钮_人事资料保存");
         },
         nullptr},
        {"import cancelled in the file dialog",
         [](test::TestWindow& w) {
             // With no file set, the dialog is cancelled. importAndWait still waits for
             // importFinished, so the cancelled import must signal it too, or the case fails after
             // 20 seconds.
             w.file.reset();
             importAndWait(w, w.window->consumptionImport(), "按钮_消费打开excel");
         },
         nullptr},
    };
    // Every case gets its own TestWindow, and so its own data directory and database.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestWindow w(true);
        c.prepare(w);
        // Messages from the preparation are dropped, so only the close's question is counted
        // below.
        w.messages.clear();
        w.buttons.clear();
        // The close question is answered No, so where one is asked the window must stay.
        w.answer = MessageAnswer::No;
        QTest::keyClick(w.window.get(), Qt::Key_Escape);
        if (!c.question) {
            EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join(";").toStdString();
            EXPECT_FALSE(w.window->isVisible());
            continue;
        }
        // ASSERT here keeps messages[0] and buttons[0] from being read when nothing was asked.
        ASSERT_EQ(w.messages.size(), 1);
        EXPECT_TRUE(w.messages[0].contains(QString::fromUtf8(c.question))) << w.messages[0].toStdString();
        EXPECT_TRUE(w.messages[0].endsWith("是否退出？")) << w.messages[0].toStdString();
        EXPECT_EQ(w.buttons[0], MessageButtons::YesNoDefaultNo);
        EXPECT_TRUE(w.window->isVisible());   // No: the window stays
        w.answer = MessageAnswer::Yes;
        // close() returns whether the window accepted the close. The same question is asked again
        // and appended, which is why two messages are expected.
        EXPECT_TRUE(w.window->close());       // the close box, answered Yes
        EXPECT_EQ(w.messages.size(), 2);
        EXPECT_FALSE(w.window->isVisible());
    }
}

TEST(WindowClose, EscDuringAnImportAsksAndNoLetsItFinish)
{
    test::TestWindow w(true);
    // 20000 rows keep the import reading long enough for Esc to arrive mid-import, as the next
    // assertion checks.
    w.file = FileDialogAnswer{test::bigWorkbook(w.dir, 20000), 0};
    QSignalSpy finished(w.window->consumptionImport(), &WorkbookImport::importFinished);
    // No stays the answer to every box in this window, the close question included.
    w.answer = MessageAnswer::No;
    w.click("按钮_消费打开excel");
    ASSERT_TRUE(w.window->consumptionImport()->running());
    // The window manager leaves the focus on the main window.
    QTest::keyClick(w.window.get(), Qt::Key_Escape);
    ASSERT_EQ(w.messages.size(), 1);
    EXPECT_TRUE(w.messages[0].startsWith("消费数据正在导入")) << w.messages[0].toStdString();
    EXPECT_EQ(w.buttons[0], MessageButtons::YesNoDefaultNo);
    EXPECT_TRUE(w.window->isVisible());
    // After No the import must run to its end, not stop.
    ASSERT_TRUE(finished.size() > 0 || finished.wait(30000));
    EXPECT_FALSE(w.lastLog().startsWith("导入已取消")) << w.lastLog().toStdString();
    // One fewer than the 20000 rows written to the workbook.
    EXPECT_EQ(w.window->state().consumptionList.rowCount(), 19999);

    // Yes while reading: the import stops and the window closes.
    test::TestWindow y(true);
    // A second window with its own directory, so the first window's rows and log cannot affect
    // this one.
    y.file = FileDialogAnswer{test::bigWorkbook(y.dir, 20000), 0};
    QSignalSpy stopped(y.window->consumptionImport(), &WorkbookImport::importFinished);
    y.answer = MessageAnswer::Yes;
    y.click("按钮_消费打开excel");
    QTest::keyClick(y.window.get(), Qt::Key_Escape);
    // With Yes the window hides at once, before the import has signalled its finish.
    EXPECT_FALSE(y.window->isVisible());
    ASSERT_TRUE(stopped.size() > 0 || stopped.wait(30000));
    EXPECT_TRUE(y.lastLog().startsWith("导入已取消")) << y.lastLog().toStdString();
}

TEST(WindowClose, TheCloseBoxDuringWorkNamesTheWork)
{
    // The close box clicked while an export waits in its file dialog (the
    // window is busy: other input is dropped, the close is not).
    test::TestWindow w(true);
    // Starts true, so the EXPECT_FALSE below fails if close() was never called inside the dialog
    // hook.
    bool closed = true;
    // This replaces the fixture's recorder, so requests is not filled. The close is tried while
    // the export's file dialog is open. The empty optional it returns then cancels that dialog.
    w.dialogs->onFile = [&](const FileDialogRequest&) {
        w.answer = MessageAnswer::No;
        closed = w.window->close();
        return std::optional<FileDialogAnswer>();
    };
    w.click("按钮_导出消费EXCEL");
    ASSERT_FALSE(w.messages.isEmpty());
    EXPECT_TRUE(w.messages[0].startsWith("正在导出消费数据，尚未完成。")) << w.messages[0].toStdString();
    EXPECT_EQ(w.buttons[0], MessageButtons::YesNoDefaultNo);
    // close() returns false because the question was answered No.
    EXPECT_FALSE(closed);
    EXPECT_TRUE(w.window->isVisible());
}

}  // namespace
