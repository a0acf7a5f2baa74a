// Both "打开" buttons in the window: the worker-thread import with its
// progress window, the buttons held while it runs, the save question, and
// Esc on the progress window cancelling.
#include "exchange/workbook_import.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "shell/main_window.h"
#include "core/session.h"
#include "store/record_store.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace vornicle;

namespace {

struct ImportWindow : test::TestWindow {
    ImportWindow() : TestWindow(true) {}
};

TEST(ImportWindowFlow, ConsumptionImportSavesOnYesAndHoldsTheButtonsMeanwhile)
{
    ImportWindow w;
    w.file = FileDialogAnswer{test::testDataFile("import_month.xlsx"), 0};
    // The spy is made before the click because the import may finish, and signal, before the click
    // returns.
    QSignalSpy finished(w.window->consumptionImport(), &WorkbookImport::importFinished);
    QTest::mouseClick(w.button("按钮_消费打开excel"), Qt::LeftButton);
    // Only while the import is still running can the held buttons be seen disabled; otherwise the
    // test goes straight to the results.
    if (finished.isEmpty()) {
        EXPECT_FALSE(w.button("按钮_消费保存")->isEnabled());
        EXPECT_FALSE(w.button("按钮_人事资料导入EXCEL")->isEnabled());
        ASSERT_TRUE(finished.wait(10000));
    }
    EXPECT_TRUE(w.button("按钮_消费保存")->isEnabled());
    EXPECT_EQ(w.window->findChild<QLineEdit*>(QStringLiteral("编辑框1"))->text(), QDir::toNativeSeparators(w.file->path));
    // The save question is answered with the fixture's default answer; the store's table holding 3
    // records afterwards shows that answer saved the rows.
    EXPECT_EQ(w.messages, QStringList({"数据导入完成，是否保存？"}));
    EXPECT_EQ(w.window->state().consumptionList.rowCount(), 3);
    // The progress window is gone once the import has finished.
    EXPECT_EQ(w.window->importProgressWindow(), nullptr);
    EXPECT_EQ(w.window->windowTitle(), "Vornicle连接成功");
    ASSERT_TRUE(w.window->state().store.Open("dlc_record_xf", OpenKind::TableName));
    EXPECT_EQ(w.window->state().store.RecordCount(), 3);
}

// The personnel import only loads: it asks nothing, and its table stays empty until saved.
TEST(ImportWindowFlow, PersonnelImportShowsLoadedAndNeedsSave)
{
    ImportWindow w;
    w.file = FileDialogAnswer{test::testDataFile("import_register.xlsx"), 0};
    QSignalSpy finished(w.window->personnelImport(), &WorkbookImport::importFinished);
    QTest::mouseClick(w.button("按钮_人事资料导入EXCEL"), Qt::LeftButton);
    // The signal may already have come during the click, so wait only if the spy is still empty.
    ASSERT_TRUE(finished.size() > 0 || finished.wait(10000));
    EXPECT_EQ(w.messages, QStringList({"数据加载完成"}));
    EXPECT_EQ(w.window->state().personnelList.rowCount(), 2);
    ASSERT_TRUE(w.window->state().store.Open("hr_employee", OpenKind::TableName));
    EXPECT_EQ(w.window->state().store.RecordCount(), 0);
}

TEST(ImportWindowFlow, EscOnTheProgressWindowCancelsAndKeepsNoRow)
{
    // Esc at once, or as the first batch of rows reaches the list (from the
    // list's own announcement, so that rows are in the list when it comes).
    for (const bool afterFirstBatch : {false, true}) {
        SCOPED_TRACE(afterFirstBatch ? "after the first batch" : "at once");
        ImportWindow w;
        // 20,000 rows keep the import running after the click returns, which the assertion below
        // relies on.
        w.file = FileDialogAnswer{test::bigWorkbook(w.dir, 20000), 0};
        ReportList& list = w.window->state().consumptionList;
        QSignalSpy finished(w.window->consumptionImport(), &WorkbookImport::importFinished);
        int64_t rowsAtEsc = -1;
        QMetaObject::Connection firstBatch;
        if (afterFirstBatch)
            firstBatch = QObject::connect(&list, &QAbstractItemModel::rowsInserted, [&] {
                QObject::disconnect(firstBatch);
                rowsAtEsc = list.rowCount();
                QTest::keyClick(w.window->importProgressWindow(), Qt::Key_Escape);
            });
        QTest::mouseClick(w.button("按钮_消费打开excel"), Qt::LeftButton);
        ImportProgressWindow* progress = w.window->importProgressWindow();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(finished.isEmpty());
        if (!afterFirstBatch)
            QTest::keyClick(progress, Qt::Key_Escape);
        ASSERT_TRUE(finished.size() > 0 || finished.wait(20000));
        EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join(";").toStdString();   // no save question
        EXPECT_TRUE(w.lastLog().startsWith("导入已取消")) << w.lastLog().toStdString();
        if (afterFirstBatch) {
            ASSERT_GT(rowsAtEsc, 0);
            // The cancel log line ends with the number of rows read at Esc.
            EXPECT_TRUE(w.lastLog().endsWith(QStringLiteral("（已读入%1行）").arg(rowsAtEsc)))
                << w.lastLog().toStdString();
        }
        // Rows already in the list are dropped on cancel.
        EXPECT_EQ(list.rowCount(), 0);
        EXPECT_EQ(w.window->importProgressWindow(), nullptr);
        EXPECT_TRUE(w.button("按钮_消费打开excel")->isEnabled());
    }
}

TEST(ImportWindowFlow, AnUnreadableFileAsksNothingAndSavesNothing)
{
    ImportWindow w;
    w.file = FileDialogAnswer{test::testDataFile("read_random.xlsx"), 0};
    QSignalSpy finished(w.window->consumptionImport(), &WorkbookImport::importFinished);
    QTest::mouseClick(w.button("按钮_消费打开excel"), Qt::LeftButton);
    ASSERT_TRUE(finished.size() > 0 || finished.wait(10000));
    // Exactly one message, the read error, and no save question follows.
    ASSERT_EQ(w.messages.size(), 1);
    EXPECT_TRUE(w.messages[0].startsWith("无法读取文件")) << w.messages[0].toStdString();
    EXPECT_EQ(w.window->state().consumptionList.rowCount(), 0);
}

// For each case and both imports, a good file is read first so the path box names it; the second
// read keeps nothing, and the box must then be empty.
TEST(ImportWindowFlow, APathBoxNamesNoFileAfterAReadThatKeptNothing)
{
    const struct {
        const char* name;
        std::function<std::optional<FileDialogAnswer>(const QString& dir)> file;
        bool escWhileReading;
    } cases[] = {
        {"cancelled in the file dialog", [](const QString&) { return std::optional<FileDialogAnswer>(); }, false},
        {"cancelled while reading",
         [](const QString& dir) { return std::optional<FileDialogAnswer>({test::bigWorkbook(dir, 20000), 0}); }, true},
        {"unreadable file",
         [](const QString&) { return std::optional<FileDialogAnswer>({test::testDataFile("read_random.xlsx"), 0}); },
         false},
        {"empty workbook",
         [](const QString&) { return std::optional<FileDialogAnswer>({test::testDataFile("read_empty.xlsx"), 0}); },
         false},
        {"title row alone",
         [](const QString&) {
             return std::optional<FileDialogAnswer>({test::testDataFile("read_header_only.xlsx"), 0});
         },
         false},
    };
    for (const auto& c : cases) {
        for (const bool consumption : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (consumption ? " (consumption)" : " (personnel)"));
            ImportWindow w;
            WorkbookImport* import = consumption ? w.window->consumptionImport() : w.window->personnelImport();
            const char* button = consumption ? "按钮_消费打开excel" : "按钮_人事资料导入EXCEL";
            auto* path = w.find<QLineEdit>(consumption ? "编辑框1" : "编辑框2");
            // The tab holding this import's page is made current before its button is clicked.
            w.find<QTabWidget>("选择夹1")->setCurrentIndex(consumption ? 0 : 1);
            // A file read before names itself in the box.
            w.answer = MessageAnswer::No;
            w.file = FileDialogAnswer{test::testDataFile(consumption ? "import_month.xlsx" : "import_register.xlsx"), 0};
            {
                QSignalSpy finished(import, &WorkbookImport::importFinished);
                w.click(button);
                ASSERT_TRUE(finished.size() > 0 || finished.wait(10000));
            }
            ASSERT_TRUE(path->text().endsWith(consumption ? "import_month.xlsx" : "import_register.xlsx"));
            w.file = c.file(w.dir);
            QSignalSpy finished(import, &WorkbookImport::importFinished);
            w.click(button);
            // Only the cancelled-while-reading case presses Esc, while its 20,000-row file is
            // still being read.
            if (c.escWhileReading) {
                ASSERT_NE(w.window->importProgressWindow(), nullptr);
                QTest::keyClick(w.window->importProgressWindow(), Qt::Key_Escape);
            }
            ASSERT_TRUE(finished.size() > 0 || finished.wait(20000));
            EXPECT_EQ(path->text(), "");
        }
    }
}

}  // namespace
