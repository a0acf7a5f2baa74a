#pragma once
// Exporting a report list to a file whose extension chooses the format:
// "txt" and "csv" give delimited text (in GB18030 unless UTF-8 is asked for),
// "xls" and "xlsx" a formatted workbook.
//
// How the consumption page's export button uses it (the handler, its dialog
// and its log lines live above this layer):
//
//   ExportResult r = ExportListView(list, path,
//       "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|", "|", std::nullopt,
//       [&](int total, int current) { progressBar.setValue(ExportProgressPosition(total, current)); });
//   if (!r.ok) show r.error.text();    // nothing was replaced at `path`
//
// The save dialog's typed name gets its extension from PathWithFilterExtension.
//
// The export maps the list's columns to the header titles once
// (column_map.h), then feeds the mapped cells row by row to the sheet writer
// of the format (workbook/sheet_writer.h), reporting the progress before
// each row; the workbooks get the export's look (微软雅黑 11, the header row
// white on green, columns 18 wide, rows 20 points). A text longer than a
// workbook cell holds is cut to what it holds in xls and xlsx (cutCells) and
// written whole in txt and csv.
#include "exchange/export_progress.h"
#include "workbook/delimited_writer.h"
#include "workbook/write_error.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vornicle {

// The export reports the writers' error type.
using workbook::WriteError;
using workbook::WriteErrorKind;
using workbook::TextEncoding;

class ReportList;

struct ExportResult {
    bool ok = false;
    WriteError error;            // why nothing was written, when !ok
    long long changedCells = 0;  // delimited text: cells whose "|", CR or LF became a blank
    long long cutCells = 0;      // workbooks: cells over 32,767 UTF-16 units, written as their first 32,767
    long long replacedInvalid = 0;  // GB18030 text: invalid UTF-8 sequences written as the replacement character
};

// Writes the list to `path`. The extension (text after the last ".") is
// compared without regard to case. On the delimited path an absent delimiter
// means "|" and an absent write-header flag false; the workbook path writes
// cells directly (the delimiter does not apply) and an absent write-header
// flag means true. Another extension, or none, is UnknownFileType; a header
// titles text without titles writes nothing and is NoColumns. The encoding
// applies to the delimited text only.
//
// Where the file goes:
// - The file is written under a temporary name beside the file it replaces
//   (".NAME.XXXXXX.part") and renamed onto it only once complete and on disk,
//   so a failed export leaves any earlier file as it was and no temporary
//   file behind; success is reported only when the complete file is in place.
// - A symbolic link is replaced itself, as any other name: the file it
//   points to is never written (a link could point at the program's own
//   database). The export's file then stands where the link stood.
// - An existing file without write permission is refused (ReadOnlyTarget),
//   as is a target that is not a regular file (NotAFile).
// - Temporary files of exports that were killed before they finished (only
//   names of the form above, owned by the user, no longer locked by a running
//   export) are removed from the folder by the next export into it; an empty
//   one less than 5 seconds old may be an export just starting and is left
//   for a later export.
ExportResult ExportListView(const ReportList& list, const std::string& path, std::string_view headerTitles,
                            std::optional<std::string_view> delimiter = std::nullopt,
                            std::optional<bool> writeHeader = std::nullopt,
                            const ExportProgressCallback& progress = {},
                            TextEncoding encoding = TextEncoding::Gb18030);

// The export's save-dialog filter, in its order: 0 txt, 1 csv, 2 xls, 3 xlsx,
// 4 all files, then the text formats in UTF-8: 5 txt, 6 csv. The first five
// are the window's own; the UTF-8 choices follow them so those keep their
// indexes.
inline constexpr const char* kExportFileFilter =
    "文本文档(*.txt)|*.txt|逗号分隔符(*.CSV)|*.csv|Excel 97-2003 工作簿(*.xls)|*.xls|Excel 工作簿(*.xlsx)|*.xlsx|"
    "所有文件(*.*)|*.*|文本文档 UTF-8(*.txt)|*.txt|逗号分隔符 UTF-8(*.CSV)|*.csv";

// The path a save dialog returns for a typed name and the chosen filter: the
// filter's extension is appended unless the name already ends with it (in any
// case); "all files" (and an unknown index) leaves the name as typed.
std::string PathWithFilterExtension(const std::string& typedPath, int filterIndex);

// The text encoding a filter of kExportFileFilter chooses: UTF-8 for the
// UTF-8 entries, else GB18030.
TextEncoding EncodingOfFilter(int filterIndex);


}  // namespace vornicle
