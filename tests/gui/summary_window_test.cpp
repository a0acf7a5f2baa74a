// The "汇总" window: one click from the consumption page, the core's lines
// in its table, the departments in its chart, and its export.
#include "shell/bar_chart.h"
#include "shell/summary_window.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QFile>
#include <QTableWidget>

using namespace vornicle;
using namespace vornicle::test;

namespace {

TEST(SummaryWindow, OneClickFromTheConsumptionPageShowsTheTableAndTheChart)
{
    TestWindow w(true);
    RecordStore& store = w.window->state().store;
    // Four rows go in. Three have empno1 and amounts 12.5 + 15 + 0.1 = 27.6. The fourth has no
    // match and the amount 'x', so it counts as a row but adds 0.
    ASSERT_TRUE(store.Execute(
        "insert into dlc_record_xf(empno,empname,empje01,empno1,deptname2) values "
        "('1','a','12.5','1','食堂'),('2','b','15','2','财务'),('3','c','0.1','3','食堂'),('4','d','x',NULL,NULL)"));

    // The button sits in free space: it overlaps no other control of the page.
    QPushButton* summaryButton = w.button("按钮_汇总");
    ASSERT_NE(summaryButton, nullptr);
    for (const char* other : {"编辑框1", "按钮_消费打开excel", "按钮_消费保存", "按钮4", "组合框1", "按钮_校验编号",
                              "按钮_重复", "按钮_导出消费EXCEL", "超级列表框1"}) {
        QWidget* control = w.find<QWidget>(other);
        ASSERT_NE(control, nullptr) << other;
        EXPECT_FALSE(control->geometry().intersects(summaryButton->geometry())) << other;
    }

    const QString exported = QDir(w.dir).filePath("summary.csv");
    // The save dialog is answered with summary.csv in the test's directory, where the export
    // clicked inside the window writes.
    w.file = FileDialogAnswer{exported, 1};
    QStringList cells;
    QStringList departments;
    QString title;
    // The window's run is intercepted to read its table row by row and its bars in order, and then
    // to press export.
    w.dialogs->onRun = [&](QDialog& dialog) {
        title = dialog.objectName();
        auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("汇总表格"));
        auto* view = dialog.findChild<BarChart*>(QStringLiteral("汇总图表"));
        EXPECT_NE(table, nullptr);
        EXPECT_NE(view, nullptr);
        if (table == nullptr || view == nullptr)
            return 0;
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < table->columnCount(); ++c)
                row << table->item(r, c)->text();
            cells << row.join('|');
        }
        for (const BarChart::Bar& bar : view->bars())
            departments << bar.label + '=' + bar.valueText;
        // A screenshot is taken only when VORNICLE_SCREENSHOT_DIR is set, so the test runs the
        // same without it.
        const QString shots = qEnvironmentVariable("VORNICLE_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            dialog.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            dialog.grab().save(QDir(shots).filePath("summary_window.png"));
        }
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("按钮_汇总导出")), Qt::LeftButton);
        return 0;
    };
    w.click("按钮_汇总");
    EXPECT_EQ(title, "汇总窗口");
    EXPECT_EQ(cells, QStringList({"合计|全部|4|27.6", "合计|已匹配|3|27.6", "合计|未匹配|1|0", "合计|编号重复|0|0",
                                  "合计|对应多人|0|0", "部门|财务|1|15", "部门|食堂|2|12.6", "合计|金额无法识别|1|0"}));
    EXPECT_EQ(departments, QStringList({"财务=15", "食堂=12.6"}));   // top to bottom: the largest on top
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The expected 9 newlines are one title line plus one line for each of the eight table lines.
    EXPECT_EQ(text.count('\n'), 9);   // the titles, then the lines
    EXPECT_TRUE(w.logged().contains(QStringLiteral("汇总已导出：") + QDir::toNativeSeparators(exported)));
}

// The chart itself: bars scaled to the largest, nothing drawn for an amount of
// 0 or below, labels cut only when too wide, and at 200 departments every one
// has its row of readable height in a scroll area.
TEST(SummaryWindow, TheChartScalesItsBarsAndScrollsThroughEveryDepartment)
{
    BarChart chart;
    // Five bars: a largest, a half, a zero, a negative, and a 60-character label that is too wide
    // for a 600-pixel chart.
    chart.setBars({{"大", 200, "200"}, {"半", 100, "100"}, {"零", 0, "0"}, {"负", -5, "-5"},
                   {QString(60, QChar(0x957F)), 1, "1"}});
    chart.resize(600, chart.sizeHint().height());
    const QRect largest = chart.barRect(0);
    const QRect half = chart.barRect(1);
    ASSERT_FALSE(largest.isEmpty());
    // Half the value must give half the width, within 2 pixels for rounding. The bar starts at the
    // same left edge, one row lower.
    EXPECT_NEAR(half.width() * 2, largest.width(), 2);
    EXPECT_EQ(half.left(), largest.left());
    EXPECT_GT(half.top(), largest.top());
    // Amounts of 0 and below get an empty rectangle, so nothing is drawn for them.
    EXPECT_TRUE(chart.barRect(2).isEmpty());
    EXPECT_TRUE(chart.barRect(3).isEmpty());
    EXPECT_EQ(chart.shownLabel(0), "大");
    EXPECT_TRUE(chart.shownLabel(4).endsWith(QChar(0x2026))) << chart.shownLabel(4).toStdString();
    // The value's text fits beside the largest bar.
    EXPECT_LE(largest.right() + chart.fontMetrics().horizontalAdvance("200"), chart.width());

    CheckSummary summary;
    // The amounts run from 1000 down to 801. With the largest on top, 部门199 must be the last bar.
    for (int i = 0; i < 200; ++i) {
        CheckSummary::Department d;
        d.name = "部门" + std::to_string(i);
        d.total.rows = 1;
        d.total.amount = base::ExactDecimal::Parse(std::to_string(1000 - i)).value();
        summary.departments.push_back(d);
    }
    SummaryWindow window(summary, {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.汇总图表->bars().size(), 200u);
    EXPECT_EQ(window.汇总图表->bars().back().label, "部门199");
    auto* area = window.findChild<QScrollArea*>(QStringLiteral("汇总图表区域"));
    ASSERT_NE(area, nullptr);
    // A scroll maximum above 0 means the 200 rows are taller than the visible area.
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    // Row height is the distance between the tops of two neighbouring bars, and it must be at
    // least one line of the chart's font.
    const int rowHeight = window.汇总图表->barRect(1).top() - window.汇总图表->barRect(0).top();
    EXPECT_GE(rowHeight, window.汇总图表->fontMetrics().height());
    const QString shots = qEnvironmentVariable("VORNICLE_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        window.grab().save(QDir(shots).filePath("summary_window_200.png"));
}

}  // namespace
