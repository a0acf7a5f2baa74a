#pragma once
// The "汇总" window (objectName "汇总窗口"): what the check found, as
// check_summary.h sums it up: the table of its lines, a bar chart (bar_chart.h) of the
// matched rows' 金额 by 部门2, and "导出" to write the table to a file
// (txt, csv, xls, xlsx). Opened by "汇总" on the consumption page; it only
// shows what the core computed.
#include "consumption/check_summary.h"

#include <QDialog>
#include <functional>

class QTableWidget;
class QPushButton;

namespace vornicle {

class BarChart;

class SummaryWindow : public QDialog {
    Q_OBJECT
public:
    // exportTable: runs the export of the table's lines (a handler of the
    // main window, which asks for the file).
    SummaryWindow(const CheckSummary& summary, std::function<void()> exportTable, QWidget* parent = nullptr);

    QTableWidget* 汇总表格 = nullptr;
    BarChart* 汇总图表 = nullptr;   // in a scroll area, every department
    QPushButton* 按钮_汇总导出 = nullptr;
    QPushButton* 按钮_关闭 = nullptr;
};

// The departments' label in the window and the chart ("（无部门）" for none).
QString DepartmentLabel(const std::string& name);

}  // namespace vornicle
