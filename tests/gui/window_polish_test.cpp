// The window doing what its controls show: 组合框1 reads "查全部" once the
// whole table is back, runs a view only when an item is picked from its
// list, Enter in 编辑框3 searches, and the personnel import ends scrolled to
// its last row.
#include "exchange/workbook_import.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "shell/main_window.h"
#include "shell/match_dialog.h"
#include "core/session.h"
#include "store/record_store.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

using namespace vornicle;

namespace {

// A window on a database holding three consumption rows (two of them with
// the same number, one matched) and two people.
struct PolishWindow : test::TestWindow {
    PolishWindow() : TestWindow(true)
    {
        RecordStore& store = window->state().store;
        EXPECT_TRUE(store.Execute("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')"));
        EXPECT_TRUE(store.Execute("insert into hr_employee(empno,empname,deptname,cardtype) values ('1002','李四','后勤','A')"));
        EXPECT_TRUE(store.Execute("insert into dlc_record_xf(empno,empname) values ('1001','张三')"));
        EXPECT_TRUE(store.Execute("insert into dlc_record_xf(empno,empname) values ('1001','张三')"));
        EXPECT_TRUE(store.Execute("insert into dlc_record_xf(empno,empname,empno1) values ('1003','王五','1003')"));
        combo = find<QComboBox>("组合框1");
    }

    // Picks item `index` from 组合框1's drop-down list with the mouse.
    void pick(int index)
    {
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        const QRect item = view->visualRect(view->model()->index(index, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_VERIFY(!view->isVisible());
    }
    // Types text into 组合框1's text field, key by key (as an input method
    // delivers Chinese characters).
    void type(const QString& text)
    {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(combo->lineEdit(), &press);
            QApplication::sendEvent(combo->lineEdit(), &release);
        }
    }
    int64_t consumptionRows() const { return window->state().consumptionList.rowCount(); }

    QComboBox* combo = nullptr;
};

TEST(ViewChooser, ReadsWholeTableAfterEveryHandlerThatShowsTheWholeTable)
{
    const struct {
        const char* name;
        std::function<void(PolishWindow&)> run;
    } handlers[] = {
        {"验证重复", [](PolishWindow& w) { w.click("按钮_重复"); }},
        {"校验核对", [](PolishWindow& w) {
             w.dialogs->onRun = [](QDialog& dialog) {
                 auto* match = qobject_cast<MatchDialog*>(&dialog);
                 EXPECT_NE(match, nullptr);
                 if (match)
                     QTest::mouseClick(match->按钮3, Qt::LeftButton);   // 单选框1: by number
                 return dialog.result();
             };
             w.click("按钮_校验编号");
         }},
        {"清空列表", [](PolishWindow& w) { w.click("按钮4"); }},
        {"保存", [](PolishWindow& w) { w.click("按钮_消费保存"); }},
    };
    for (const auto& h : handlers) {
        SCOPED_TRACE(h.name);
        PolishWindow w;
        w.pick(2);   // "过滤空白"
        ASSERT_EQ(w.combo->currentText(), "过滤空白");
        ASSERT_EQ(w.consumptionRows(), 2);
        w.answer = MessageAnswer::Yes;   // the save of a filtered list asks first
        h.run(w);
        EXPECT_EQ(w.combo->currentIndex(), 0);
        EXPECT_EQ(w.combo->currentText(), "查全部");
    }

    // A handler that leaves a view in place, or touches only the other page,
    // leaves the chooser as it is.
    PolishWindow w;
    EXPECT_EQ(w.combo->currentText(), "");   // at start: index 0, empty text
    w.find<QTabWidget>("选择夹1")->setCurrentIndex(1);
    w.click("按钮_刷新人事");
    EXPECT_EQ(w.combo->currentText(), "");
    w.find<QTabWidget>("选择夹1")->setCurrentIndex(0);
    w.pick(1);   // "不为空"
    w.answer = MessageAnswer::No;
    w.click("按钮_消费保存");   // declined: the view stays
    EXPECT_EQ(w.combo->currentText(), "不为空");

    // "查全部" picked again still runs its view.
    w.click("按钮_重复");
    ASSERT_EQ(w.combo->currentText(), "查全部");
    const qsizetype before = w.logged().size();
    w.pick(0);
    EXPECT_EQ(w.logged().size(), before + 1);
    EXPECT_EQ(w.lastLog(), "检测到到有3条记录");
}

TEST(ViewChooser, RunsAViewOnlyWhenAnItemIsPickedFromTheList)
{
    PolishWindow w;
    w.combo->setFocus();
    const struct {
        const char* typed;
        std::function<void(PolishWindow&)> finish;
    } cases[] = {
        {"过滤空白", [](PolishWindow& w) { QTest::keyClick(w.combo->lineEdit(), Qt::Key_Return); }},
        {"编号重复", [](PolishWindow& w) { QTest::keyClick(w.combo->lineEdit(), Qt::Key_Enter); }},
        {"不为", [](PolishWindow& w) { QTest::keyClick(w.combo->lineEdit(), Qt::Key_Return); }},   // no completion
        {"不为空", [](PolishWindow& w) { w.find<QLineEdit>("编辑框3")->setFocus(); }},             // leaving the field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        w.combo->setFocus();
        w.combo->lineEdit()->clear();
        w.type(QString::fromUtf8(c.typed));
        c.finish(w);
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.logged().isEmpty() || !w.lastLog().startsWith("检测到到有"));
        EXPECT_EQ(w.consumptionRows(), 0);
    }
    w.pick(3);   // "编号重复"
    EXPECT_EQ(w.lastLog(), "检测到到有2条记录");
    EXPECT_EQ(w.consumptionRows(), 2);
}

TEST(PersonnelPage, EnterInTheNumberBoxSearches)
{
    PolishWindow w;
    w.find<QTabWidget>("选择夹1")->setCurrentIndex(1);
    w.click("按钮_刷新人事");
    ASSERT_EQ(w.window->state().personnelList.rowCount(), 2);
    auto* box = w.find<QLineEdit>("编辑框3");
    box->setFocus();
    QTest::keyClicks(box, "1002");
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(w.window->state().personnelList.rowCount(), 1);
    EXPECT_EQ(w.window->state().personnelList.cell(0, 1), "李四");
    box->clear();
    QTest::keyClicks(box, "1001");
    QTest::keyClick(box, Qt::Key_Enter);   // the keypad's Enter too
    ASSERT_EQ(w.window->state().personnelList.rowCount(), 1);
    EXPECT_EQ(w.window->state().personnelList.cell(0, 1), "张三");
}

TEST(PersonnelPage, ImportEndsWithTheLastRowInView)
{
    test::TestWindow w(true);
    const QString path = QDir(w.dir).filePath("register.xlsx");
    {
        lxw_workbook* wb = workbook_new(path.toUtf8().constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        worksheet_write_string(ws, 0, 0, "编号", nullptr);
        for (int r = 1; r <= 200; ++r) {
            worksheet_write_string(ws, static_cast<lxw_row_t>(r), 0, ("P" + std::to_string(r)).c_str(), nullptr);
            worksheet_write_string(ws, static_cast<lxw_row_t>(r), 1, "某人", nullptr);
        }
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    }
    w.find<QTabWidget>("选择夹1")->setCurrentIndex(1);
    auto* view = w.find<QTableView>("超级列表框2");
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    // What the operator sees while "数据加载完成" is shown.
    bool lastRowShown = false;
    w.dialogs->onMessage = [&](const QString& text, MessageButtons) {
        w.messages << text;
        const QRect last = view->visualRect(view->model()->index(view->model()->rowCount() - 1, 0));
        lastRowShown = view->viewport()->rect().contains(last);
        return MessageAnswer::Ok;
    };
    w.file = FileDialogAnswer{path, 0};
    QSignalSpy finished(w.window->personnelImport(), &WorkbookImport::importFinished);
    w.click("按钮_人事资料导入EXCEL");
    ASSERT_TRUE(finished.size() > 0 || finished.wait(10000));
    EXPECT_EQ(w.messages, QStringList({"数据加载完成"}));
    ASSERT_EQ(w.window->state().personnelList.rowCount(), 200);
    EXPECT_TRUE(lastRowShown);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
}

}  // namespace
