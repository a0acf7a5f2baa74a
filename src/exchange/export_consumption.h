#pragma once
// "导出EXCEL" on the consumption page: asks for a file, exports the list,
// logs the time taken, and tells the operator whether it worked.
#include "core/workspace.h"
#include "exchange/export_list_view.h"

#include "workbook/write_error.h"

#include <QString>
#include <optional>

namespace vornicle {

// The header titles of the consumption export: ten titles, "重复" not exported.
extern const char* const kConsumptionExportHeader;

// The click handler. Returns true when a complete file was written.
bool ExportConsumptionList(Workspace& ws);

// The export itself, after the dialog: stopwatch, "开始导出", the file, the
// elapsed-time line, a line counting the cells whose text was changed or cut
// to fit the format (when there are any), for a text file a line naming its
// encoding and saying whether any character was lost, then "导出完毕！" or
// the reason it failed; the progress bar ends at 0. Text files (txt, csv)
// are written in `encoding`.
bool ExportConsumptionListTo(Workspace& ws, const QString& path,
                             TextEncoding encoding = TextEncoding::Gb18030);

// "Template" followed by six random digits.
QString ProposedExportFileName();

// The export's save dialog (the desktop, a proposed name, the filters of
// export_list_view.h): the chosen path with the filter's extension, or
// nothing when cancelled; `encoding` receives the text encoding the chosen
// filter asks for.
std::optional<QString> ChooseExportPath(Workspace& ws, TextEncoding* encoding = nullptr);
// ProgramFile when path would replace a file the program keeps in the
// workspace's data directory (export_target.h); the exports refuse it
// before anything is written.
WriteError RefuseProgramFile(const Workspace& ws, const QString& path);
// Logs "导出失败：<file>，原因：<why>" and shows it.
void ReportExportFailure(Workspace& ws, const QString& path, const workbook::WriteError& error);

}  // namespace vornicle
