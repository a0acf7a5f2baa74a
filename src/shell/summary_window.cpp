#include "shell/summary_window.h"

#include "shell/text_table.h"

#include <QBarCategoryAxis>
#include <algorithm>
#include <QHorizontalBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

namespace vornicle {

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

    const auto lines = summary.Lines();
    汇总表格 = MakeTextTable(this, QStringLiteral("汇总表格"),
                             {QStringLiteral("分组"), QStringLiteral("项目"), QStringLiteral("笔数"), QStringLiteral("金额")},
                             static_cast<int>(lines.size()));
    汇总表格->setColumnWidth(0, 44);
    汇总表格->setColumnWidth(1, 110);
    汇总表格->setColumnWidth(2, 70);
    汇总表格->setMinimumWidth(44 + 110 + 70 + 110 + 24);   // the amounts whole, the scroll bar beside them
    for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
        const auto& line = lines[static_cast<size_t>(r)];
        for (int c = 0; c < 4; ++c) {
            const bool department = c == 1 && line[0] == "部门";
            auto* item = new QTableWidgetItem(department ? DepartmentLabel(line[1])
                                                         : QString::fromStdString(line[static_cast<size_t>(c)]));
            if (c >= 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            汇总表格->setItem(r, c, item);
        }
    }

    // The chart only draws the totals; the exact amounts are the table's.
    // Bars lie on their side, the largest on top, so that each department's
    // name reads whole beside its bar.
    auto* amounts = new QBarSet(QStringLiteral("金额"));
    QStringList names;
    double largest = 0;
    const size_t shown = std::min(summary.departments.size(), static_cast<size_t>(kChartDepartments));
    for (size_t i = shown; i-- > 0;) {
        const CheckSummary::Department& d = summary.departments[i];
        const double value = QString::fromStdString(d.total.amount.Text()).toDouble();
        *amounts << value;
        largest = std::max(largest, value);
        names << DepartmentLabel(d.name);
    }
    auto* series = new QHorizontalBarSeries;
    series->append(amounts);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    amounts->setLabelColor(Qt::black);
    auto* chart = new QChart;
    chart->addSeries(series);
    chart->setTitle(summary.departments.size() > shown
                        ? QStringLiteral("已匹配金额（按部门2，前%1个）").arg(kChartDepartments)
                        : QStringLiteral("已匹配金额（按部门2）"));
    chart->legend()->hide();
    auto* categories = new QBarCategoryAxis;
    categories->append(names);
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    auto* values = new QValueAxis;
    values->setRange(0, largest > 0 ? largest * 1.2 : 1);
    values->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(values, Qt::AlignBottom);
    series->attachAxis(values);
    汇总图表 = new QChartView(chart, this);
    汇总图表->setObjectName(QStringLiteral("汇总图表"));
    汇总图表->setRenderHint(QPainter::Antialiasing);
    汇总图表->setMinimumWidth(440);

    按钮_汇总导出 = new QPushButton(QStringLiteral("导出"), this);
    按钮_汇总导出->setObjectName(QStringLiteral("按钮_汇总导出"));
    按钮_汇总导出->setAutoDefault(false);
    按钮_关闭 = new QPushButton(QStringLiteral("关闭"), this);
    按钮_关闭->setObjectName(QStringLiteral("按钮_关闭"));
    按钮_关闭->setAutoDefault(false);

    auto* panes = new QHBoxLayout;
    panes->addWidget(汇总表格, 0);
    panes->addWidget(汇总图表, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(按钮_汇总导出);
    buttons->addWidget(按钮_关闭);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panes);
    layout->addLayout(buttons);

    connect(按钮_汇总导出, &QPushButton::clicked, this, [exportTable = std::move(exportTable)] {
        if (exportTable)
            exportTable();
    });
    connect(按钮_关闭, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace vornicle
