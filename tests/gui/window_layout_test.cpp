// The main window's controls: nothing overlaps, texts of the office show
// whole in the lists, and a double click on a separator fits its column.
#include "lists/report_list.h"
#include "shell/main_window.h"
#include "core/session.h"
#include "window_fixture.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace vornicle;

namespace {

// A control's rectangle on the tab control.
QRect onTabs(QWidget* control, QWidget* tabs)
{
    // Mapping every control to the tab widget's coordinates lets controls with different parents
    // be compared directly.
    return QRect(control->mapTo(tabs, QPoint(0, 0)), control->size());
}

// On each page, the tab bar and 按钮_历史记录 must clear every control, and no two controls may
// intersect. Three controls must also keep fixed rectangles.
TEST(WindowLayout, NoControlOverlapsAnother)
{
    test::TestWindow w(true);
    auto* tabs = w.find<QTabWidget>("选择夹1");
    for (const int page : {0, 1}) {
        SCOPED_TRACE(page);
        tabs->setCurrentIndex(page);
        // Lets the page switch show and hide its widgets before isVisible() is read.
        QCoreApplication::processEvents();
        std::vector<QWidget*> shown;
        // Only direct, visible, named children are kept. The tab bar and Qt's internal "qt_"
        // widgets are left out, because they would overlap the page by design.
        for (QWidget* child : tabs->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && !child->objectName().isEmpty() && child != tabs->tabBar()
                && !child->objectName().startsWith("qt_"))
                shown.push_back(child);
        // A lower bound, so that a filter which keeps nothing cannot pass the overlap checks
        // vacuously.
        ASSERT_GE(shown.size(), 9u);
        // The tab bar and the corner button overlap no control of the page.
        for (QWidget* top : {static_cast<QWidget*>(tabs->tabBar()), static_cast<QWidget*>(w.button("按钮_历史记录"))})
            for (QWidget* control : shown) {
                // 按钮_历史记录 can itself be in shown, and would otherwise be compared with its own
                // rectangle.
                if (control == top)
                    continue;
                EXPECT_FALSE(onTabs(top, tabs).intersects(onTabs(control, tabs)))
                    << top->objectName().toStdString() << " over " << control->objectName().toStdString();
            }
        // Nor do the page's controls overlap each other.
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(onTabs(shown[i], tabs).intersects(onTabs(shown[j], tabs)))
                    << shown[i]->objectName().toStdString() << " and " << shown[j]->objectName().toStdString();
    }
    // The controls keep their places.
    EXPECT_EQ(w.find<QLineEdit>("编辑框1")->geometry(), QRect(2, 25, 216, 24));
    // Pinned rectangles. A change that moves a control fails here even when nothing overlaps.
    EXPECT_EQ(w.button("按钮_导出消费EXCEL")->geometry(), QRect(792, 22, 64, 26));
    EXPECT_EQ(tabs->geometry(), QRect(8, 1, 864, 408));
}

TEST(WindowLayout, ListsShowTheOfficesTextsWhole)
{
    test::TestWindow w(true);
    // One row with seven-digit numbers and a four-character name is added to each list. The named
    // columns must widen to their contents, and all other columns must keep the width the list
    // specifies.
    ReportList& consumption = w.window->state().consumptionList;
    ReportList& personnel = w.window->state().personnelList;
    consumption.appendRow(std::vector<std::string>{"2026-03-01", "12:00", "1234567", "诸葛孔明", "食堂", "12", "A", "7654321", "诸葛孔明", "食堂", "重复"});
    personnel.appendRow(std::vector<std::string>{"1234567", "诸葛孔明", "后勤", "A"});
    const struct {
        const char* view;
        ReportList* list;
        std::vector<int> whole;   // columns whose texts must show whole
    } views[] = {
        {"超级列表框1", &consumption, {2, 7, 10}},
        {"超级列表框2", &personnel, {0, 1}},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.view);
        auto* view = w.find<QTableView>(v.view);
        // The view's page is shown, so its columns are laid out for the check.
        w.find<QTabWidget>("选择夹1")->setCurrentIndex(v.list == &consumption ? 0 : 1);
        QCoreApplication::processEvents();
        for (int c = 0; c < v.list->columnCount(); ++c) {
            SCOPED_TRACE(c);
            // For example, on 超级列表框2, columns 0 and 1 must reach sizeHintForColumn, while columns
            // 2 and 3 must equal v.list->columnWidth.
            const bool whole = std::find(v.whole.begin(), v.whole.end(), c) != v.whole.end();
            if (whole)
                EXPECT_GE(view->columnWidth(c), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c));
            else   // every other column keeps the list's width
                EXPECT_EQ(view->columnWidth(c), v.list->columnWidth(c));
        }
    }
}

TEST(WindowLayout, DoubleClickOnASeparatorFitsTheColumn)
{
    test::TestWindow w(true);
    ReportList& consumption = w.window->state().consumptionList;
    // Column 4 gets a text far wider than its set width, so fitting the column has to widen it.
    consumption.appendRow(std::vector<std::string>{"2026-03-01", "12:00", "1", "某", "食堂与后勤部门的一个很长的名字，比列宽得多", "12", "A", "", "", "", ""});
    auto* view = w.find<QTableView>("超级列表框1");
    QHeaderView* header = view->horizontalHeader();
    const int column = 4;   // 部门
    // Checks the precondition: without it, a double click that does nothing would pass.
    ASSERT_LT(view->columnWidth(column), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column));
    // One pixel inside the section's right edge, and half the header's height down, falls on the
    // separator's grip rather than on the section title.
    const QPoint separator(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                           header->height() / 2);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, separator);
    // The fitted width is the larger of the cells' size hint and the header section's own size
    // hint.
    EXPECT_EQ(view->columnWidth(column), std::max(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column), header->sectionSizeHint(column)));
}

}  // namespace
