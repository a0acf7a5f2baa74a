/*
 * Exports a text table by choosing a path, refusing the program's own files, loading the rows into
 * a ReportList whose columns come from the header titles, and writing it with ExportListView; the
 * outcome is logged and shown.
 */
#include "exchange/export_table.h"

#include "core/operator_interface.h"
#include "exchange/export_consumption.h"
#include "exchange/export_list_view.h"
#include "lists/report_list.h"
#include "log/activity_log.h"

#include <QDir>
#include <QFile>
#include <optional>

namespace vornicle {

bool ExportTable(Workspace& ws, const QString& what, const TextTable& rows, const std::string& headerTitles)
{
    const std::optional<QString> path = ChooseExportPath(ws);
    return path && ExportTableTo(ws, what, rows, headerTitles, *path);
}

bool ExportTableTo(Workspace& ws, const QString& what, const TextTable& rows, const std::string& headerTitles,
                   const QString& path)
{
    if (const WriteError refused = RefuseProgramFile(ws, path); refused.failed()) {
        ReportExportFailure(ws, path, refused);
        return false;
    }
    std::vector<ListColumn> columns;
    // Only titles ended by "|" make columns: "A|B|" gives A and B, while "A|B" gives A alone.
    for (size_t at = 0, bar; (bar = headerTitles.find('|', at)) != std::string::npos; at = bar + 1)
        columns.push_back({headerTitles.substr(at, bar - at), 100});
    ReportList list(columns);
    for (const auto& row : rows)
        list.appendRow(row);
    // The delimiter is "|" and the header row is always written, whatever the format.
    const ExportResult result = ExportListView(list, path.toStdString(), headerTitles, "|", true);
    if (result.ok) {
        ws.log.WriteLog(QStringLiteral("%1已导出：%2").arg(what, QDir::toNativeSeparators(path)));
        ws.ui.showMessage(QStringLiteral("导出完毕！"), MessageButtons::Ok);
    } else {
        ReportExportFailure(ws, path, result.error);
    }
    return result.ok;
}

}  // namespace vornicle
