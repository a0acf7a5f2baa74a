#include "exchange/export_consumption.h"

#include "core/operator_interface.h"
#include "exchange/export_list_view.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "log/stopwatch.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace vornicle {

const char* const kConsumptionExportHeader = "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|";

QString ProposedExportFileName()
{
    return QStringLiteral("Template%1").arg(QRandomGenerator::global()->bounded(100000, 1000000));
}

std::optional<QString> ChooseExportPath(Workspace& ws)
{
    FileDialogRequest request;
    request.save = true;
    request.directory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/');
    request.fileName = ProposedExportFileName();
    request.filter = QString::fromUtf8(kExportFileFilter);
    const auto chosen = ws.ui.chooseFile(request);
    if (!chosen)
        return std::nullopt;
    const std::string path =
        PathWithFilterExtension(QFile::encodeName(chosen->path).toStdString(), chosen->filterIndex);
    return QFile::decodeName(QByteArray::fromStdString(path));
}

bool ExportConsumptionList(Workspace& ws)
{
    const std::optional<QString> path = ChooseExportPath(ws);
    return path && ExportConsumptionListTo(ws, *path);
}

void ReportExportFailure(Workspace& ws, const QString& path, const WriteError& error)
{
    const QString file = QDir::toNativeSeparators(path);
    const QString why = QString::fromStdString(error.text());
    ws.log.WriteLog(QStringLiteral("导出失败：%1，原因：%2").arg(file, why));
    ws.ui.showMessage(QStringLiteral("导出失败：%1\n原因：%2").arg(file, why), MessageButtons::Ok);
}

bool ExportConsumptionListTo(Workspace& ws, const QString& path)
{
    Stopwatch& stopwatch = GlobalStopwatch();
    stopwatch.Start();
    ws.log.WriteLog(QStringLiteral("开始导出"));
    // The writers call back only when the position changes.
    const ExportResult result = ExportListView(
        ws.consumptionList, QFile::encodeName(path).toStdString(), kConsumptionExportHeader, "|", std::nullopt,
        [&](int total, int current) { ws.ui.setExportProgress(ExportProgressPosition(total, current)); });
    ws.log.WriteLog(stopwatch.ElapsedText(QStringLiteral("导出")));
    if (result.ok && result.changedCells > 0)
        ws.log.WriteLog(QStringLiteral("有%1个单元格中的“|”或换行已写为空格，每行仍占一行").arg(result.changedCells));
    if (result.ok && result.cutCells > 0)
        ws.log.WriteLog(QStringLiteral("有%1个单元格超过32767个字符，只写入了前32767个字符").arg(result.cutCells));
    if (result.ok) {
        ws.ui.showMessage(QStringLiteral("导出完毕！"), MessageButtons::Ok);
    } else {
        ReportExportFailure(ws, path, result.error);
    }
    ws.ui.setExportProgress(0);
    return result.ok;
}

}  // namespace vornicle
