/*
 * Shows a CheckSummary as a dialog: a read-only table with one row for each summary line, and
 * beside it a scrolling bar chart with one bar per department total, above export and close
 * buttons. The table keeps its fixed width and the chart takes the spare width. Export calls the
 * callback the caller supplied, if there is one. Close rejects the dialog.
 */
#include "shell/summary_window.h"

#include "shell/text_table.h"

#include "shell/bar_chart.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vornicle {

// An empty department name still gets a readable label, the same one in the table and the chart.
QString DepartmentLabel(const std::string& name)
{
    return name.empty() ? QStringLiteral("（无部门）") : QString::fromStdString(name);
}

SummaryWindow::SummaryWindow(const CheckSummary& summary, std::function<void()> exportTable, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("汇总窗口"));
    setWindowTitle(QStringLiteral("汇总"));
    resize(900, 520);

    // Each line gives four strings in header order (group, item, count, amount), and the loop
    // below reads indexes 0 to 3.
    const auto lines = summary.Lines();
    汇总表格 = MakeTextTable(this, QStringLiteral("汇总表格"),
                             {QStringLiteral("分组"), QStringLiteral("项目"), QStringLiteral("笔数"), QStringLiteral("金额")},
                             static_cast<int>(lines.size()));
    汇总表格->setColumnWidth(0, 44);
    汇总表格->setColumnWidth(1, 110);
    汇总表格->setColumnWidth(2, 70);
    // 44 + 110 + 70 for the fixed columns, 110 for the stretching amount column and 24 for the
    // scroll bar: 358 pixels in all.
    汇总表格->setMinimumWidth(44 + 110 + 70 + 110 + 24);   // the amounts whole, the scroll bar beside them
    for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
        const auto& line = lines[static_cast<size_t>(r)];
        for (int c = 0; c < 4; ++c) {
            // Only the item cell of a "部门" row goes through DepartmentLabel, so an empty
            // department name shows the placeholder; every other cell shows its string as it is.
            const bool department = c == 1 && line[0] == "部门";
            auto* item = new QTableWidgetItem(department ? DepartmentLabel(line[1])
                                                         : QString::fromStdString(line[static_cast<size_t>(c)]));
            // The count and amount columns are right-aligned so their digits line up.
            if (c >= 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            汇总表格->setItem(r, c, item);
        }
    }

    // The chart only draws the totals; the exact amounts are the table's.
    // Bars lie on their side, the largest on top, each department's name
    // whole beside its bar; every department has its bar, and the chart
    // scrolls when they are more than the window holds.
    std::vector<BarChart::Bar> bars;
    bars.reserve(summary.departments.size());
    for (const CheckSummary::Department& d : summary.departments) {
        // The bar length comes from the amount text parsed as a double, and the text itself stays
        // the bar's label, so the chart shows the same digits as the table; text that does not
        // parse gives a zero-length bar.
        const QString amount = QString::fromStdString(d.total.amount.Text());
        bars.push_back({DepartmentLabel(d.name), amount.toDouble(), amount});
    }
    汇总图表 = new BarChart;
    汇总图表->setObjectName(QStringLiteral("汇总图表"));
    汇总图表->setTitle(QStringLiteral("已匹配金额（按部门2）"));
    汇总图表->setBars(std::move(bars));
    auto* chartArea = new QScrollArea(this);
    chartArea->setObjectName(QStringLiteral("汇总图表区域"));
    // The chart follows the viewport's width, and with the horizontal bar off, many departments
    // scroll only vertically.
    chartArea->setWidgetResizable(true);
    chartArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chartArea->setWidget(汇总图表);
    chartArea->viewport()->setBackgroundRole(QPalette::Base);   // one background below the last bar
    chartArea->setMinimumWidth(440);

    按钮_汇总导出 = new QPushButton(QStringLiteral("导出"), this);
    按钮_汇总导出->setObjectName(QStringLiteral("按钮_汇总导出"));
    按钮_汇总导出->setAutoDefault(false);
    按钮_关闭 = new QPushButton(QStringLiteral("关闭"), this);
    按钮_关闭->setObjectName(QStringLiteral("按钮_关闭"));
    按钮_关闭->setAutoDefault(false);

    auto* panes = new QHBoxLayout;
    // Stretch 0 against 1: when the window grows, only the chart area widens.
    panes->addWidget(汇总表格, 0);
    panes->addWidget(chartArea, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(按钮_汇总导出);
    buttons->addWidget(按钮_关闭);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panes);
    layout->addLayout(buttons);

    // The callback is moved into the lambda; an empty function leaves the button doing nothing.
    connect(按钮_汇总导出, &QPushButton::clicked, this, [exportTable = std::move(exportTable)] {
        if (exportTable)
            exportTable();
    });
    connect(按钮_关闭, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace vornicle
