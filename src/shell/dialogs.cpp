#include "shell/dialogs.h"

#include "shell/message_box.h"

#include <QDialog>
#include <QFileDialog>
#include <QStringList>

namespace vornicle {

MessageAnswer Dialogs::message(const QString& text, MessageButtons buttons)
{
    return ShowMessageBox(text, buttons);
}

std::optional<FileDialogAnswer> Dialogs::file(const FileDialogRequest& request, const QString& fileName)
{
    // "name(*.a)|*.a|name(*.b)|*.b" pairs become Qt's "name(*.a);;name(*.b)".
    const QStringList parts = request.filter.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i];
    QFileDialog dialog(nullptr, QString(), request.directory);
    dialog.setObjectName(QStringLiteral("通用对话框1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (request.save)
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    dialog.hide();
    if (!accepted)
        return std::nullopt;
    FileDialogAnswer answer;
    answer.path = dialog.selectedFiles().constFirst();
    answer.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    return answer;
}

int Dialogs::run(QDialog& dialog)
{
    return dialog.exec();
}

}  // namespace vornicle
