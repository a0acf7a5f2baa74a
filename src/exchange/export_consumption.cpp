/*
 * Runs the consumption page's export. ChooseExportPath asks for a file through the save dialog.
 * ExportConsumptionListTo first refuses targets among the program's own files, then runs
 * ExportListView with the consumption header, logs the time taken and the counts it returns, and
 * tells the operator the outcome. A refusal and a failed write are reported the same way through
 * ReportExportFailure.
 */
#include "exchange/export_consumption.h"

#include "core/operator_interface.h"
#include "exchange/export_list_view.h"
#include "exchange/export_target.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "log/stopwatch.h"
#include "store/server_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace vornicle {

// Each title is followed by "|"; the trailing bar adds no empty title, and a title with no
// matching list column is exported empty.
const char* const kConsumptionExportHeader = "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|";

QString ProposedExportFileName()
{
    // The upper bound is exclusive, so there are always six digits, e.g. "Template123456".
    return QStringLiteral("Template%1").arg(QRandomGenerator::global()->bounded(100000, 1000000));
}

namespace {

bool IsTextExport(const QString& path)
{
    // The extensions are compared ignoring case, so "DATA.CSV" counts as text.
    return path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}

// The log line of a text export: its encoding, and that no character was
// lost (GB18030 writes every character; only invalid UTF-8 in a cell, which
// no character stands behind, becomes the replacement character).
QString TextEncodingLine(TextEncoding encoding, long long replaced)
{
    const QString name = encoding == TextEncoding::Utf8 ? QStringLiteral("UTF-8") : QStringLiteral("GB18030");
    if (replaced == 0)
        return QStringLiteral("文本编码：%1，所有字符均已写出，无丢失").arg(name);
    return QStringLiteral("文本编码：%1，有%2处无效的UTF-8字节写为替换字符“�”").arg(name).arg(replaced);
}

}  // namespace

std::optional<QString> ChooseExportPath(Workspace& ws, TextEncoding* encoding)
{
    FileDialogRequest request;
    request.save = true;
    // The trailing "/" makes the dialog open inside the desktop folder.
    request.directory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/');
    request.fileName = ProposedExportFileName();
    request.filter = QString::fromUtf8(kExportFileFilter);
    const auto chosen = ws.ui.chooseFile(request);
    if (!chosen)
        return std::nullopt;
    // The filter's extension is added unless the typed name already ends in one of the export
    // extensions.
    const std::string path =
        PathWithFilterExtension(chosen->path.toStdString(), chosen->filterIndex);
    if (encoding != nullptr)
        *encoding = EncodingOfFilter(chosen->filterIndex);
    return QString::fromStdString(path);
}

bool ExportConsumptionList(Workspace& ws)
{
    TextEncoding encoding = TextEncoding::Gb18030;
    const std::optional<QString> path = ChooseExportPath(ws, &encoding);
    // A cancelled dialog returns false without exporting or showing any message.
    return path && ExportConsumptionListTo(ws, *path, encoding);
}

void ReportExportFailure(Workspace& ws, const QString& path, const WriteError& error)
{
    const QString file = QDir::toNativeSeparators(path);
    const QString why = QString::fromStdString(error.text());
    ws.log.WriteLog(QStringLiteral("导出失败：%1，原因：%2").arg(file, why));
    ws.ui.showMessage(QStringLiteral("导出失败：%1\n原因：%2").arg(file, why), MessageButtons::Ok);
}

WriteError RefuseProgramFile(const Workspace& ws, const QString& path)
{
    // The protected folders are the data directory, when it is set, and the database's folder,
    // unless the database is a server location and so has no local folder.
    std::vector<std::string> directories;
    if (!ws.dataDirectory.isEmpty())
        directories.push_back(QFile::encodeName(ws.dataDirectory).toStdString());
    const std::string database = QFile::encodeName(ws.databasePath).toStdString();
    if (!database.empty() && !IsServerLocation(database))
        directories.push_back(QFile::encodeName(QFileInfo(ws.databasePath).absolutePath()).toStdString());
    return RefuseProgramFileTarget(QFile::encodeName(path).toStdString(), directories);
}

bool ExportConsumptionListTo(Workspace& ws, const QString& path, TextEncoding encoding)
{
    // A refused target returns before the stopwatch starts, so no start line is logged and the
    // progress bar is left untouched.
    if (const WriteError refused = RefuseProgramFile(ws, path); refused.failed()) {
        ReportExportFailure(ws, path, refused);
        return false;
    }
    Stopwatch& stopwatch = GlobalStopwatch();
    stopwatch.Start();
    ws.log.WriteLog(QStringLiteral("开始导出"));
    // The writers call back only when the position changes.
    const ExportResult result = ExportListView(
        ws.consumptionList, path.toStdString(), kConsumptionExportHeader, "|", std::nullopt,
        [&](int total, int current) { ws.ui.setExportProgress(ExportProgressPosition(total, current)); }, encoding);
    // The elapsed-time line is logged whether the export worked or failed.
    ws.log.WriteLog(stopwatch.ElapsedText(QStringLiteral("导出")));
    if (result.ok && result.changedCells > 0)
        ws.log.WriteLog(QStringLiteral("有%1个单元格中的“|”或换行已写为空格，每行仍占一行").arg(result.changedCells));
    // The encoding line is written only for txt and csv files, because workbooks are not written
    // in `encoding`.
    if (result.ok && IsTextExport(path))
        ws.log.WriteLog(TextEncodingLine(encoding, result.replacedInvalid));
    if (result.ok && result.cutCells > 0)
        ws.log.WriteLog(QStringLiteral("有%1个单元格超过32767个字符，只写入了前32767个字符").arg(result.cutCells));
    if (result.ok) {
        // A cell cut short is data lost: the operator reads it, not only the log.
        ws.ui.showMessage(result.cutCells > 0
                              ? QStringLiteral("导出完毕！\n有%1个单元格超过32767个字符，只写入了前32767个字符").arg(result.cutCells)
                              : QStringLiteral("导出完毕！"),
                          MessageButtons::Ok);
    } else {
        ReportExportFailure(ws, path, result.error);
    }
    // The progress bar is reset after both success and failure.
    ws.ui.setExportProgress(0);
    return result.ok;
}

}  // namespace vornicle
