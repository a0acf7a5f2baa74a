#pragma once
// Every dialog the windows show goes through one Dialogs object: the message
// boxes, the file dialog 通用对话框1, and the window-owned modal dialogs
// (MatchDialog, the history window). The default shows Qt dialogs; tests
// install their own to answer from a script or to work a modal dialog.
#include "core/operator_interface.h"

#include <QFileInfo>
#include <QString>
#include <optional>

class QDateTime;
class QDialog;
class QFileDialog;

namespace vornicle {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A message box captioned "信息：" (see ShowMessageBox).
    virtual MessageAnswer message(const QString& text, MessageButtons buttons);
    // The file dialog, proposing fileName; nothing when cancelled.
    virtual std::optional<FileDialogAnswer> file(const FileDialogRequest& request, const QString& fileName);
    // Runs a modal dialog to its end and gives its result (QDialog::exec).
    virtual int run(QDialog& dialog);
};

// The file dialog's detail view: the date column (Qt's fourth) shows dates
// in the default locale and is wide enough for any of them.
constexpr int kFileDateColumn = 3;
QString FileDateText(const QDateTime& time);
// The type column (Qt's third) in Chinese: "文件夹", "XLSX 文件", "文件"
// (Qt's own words there are English where its translation has none).
constexpr int kFileTypeColumn = 2;
QString FileTypeText(const QFileInfo& file);
void FitFileDialogColumns(QFileDialog& dialog);

}  // namespace vornicle
