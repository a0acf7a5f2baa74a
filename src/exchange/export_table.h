#pragma once
// Exporting a small table of texts (the "汇总" window's) the way the
// consumption list is exported: the operator chooses the file and its format
// (export_list_view.h: txt, csv, xls, xlsx), the rows are written under the
// given header titles, and the outcome is logged and shown.
//
// | routine       | does                                                                 |
// |---------------|----------------------------------------------------------------------|
// | ExportTable   | the save dialog (desktop, proposed name, the export's filters), then |
// |               | ExportTableTo; false when cancelled or failed                        |
// | ExportTableTo | writes the rows; logs "<what>已导出：<file>" and shows "导出完毕！", or  |
// |               | logs and shows "导出失败：<file>，原因：<why>"; true when the complete  |
// |               | file is in place                                                     |
#include "core/workspace.h"

#include <QString>

#include <string>
#include <vector>

namespace vornicle {

using TextTable = std::vector<std::vector<std::string>>;

// headerTitles: "title|title|...|", one title per column of the rows.
bool ExportTable(Workspace& ws, const QString& what, const TextTable& rows, const std::string& headerTitles);
bool ExportTableTo(Workspace& ws, const QString& what, const TextTable& rows, const std::string& headerTitles,
                   const QString& path);

}  // namespace vornicle
