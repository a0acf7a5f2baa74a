/*
 * Shows the program's message boxes and a non-native Qt file dialog. Dialogs::file turns
 * '|'-separated name/pattern pairs into Qt name filters and builds the dialog. Before exec,
 * FitFileDialogColumns replaces the tree view's date and type cells with the texts of FileDateText
 * and FileTypeText and widens the date column. The answer holds the chosen path and the index of
 * the chosen filter. message and run only pass the call on.
 */
#include "shell/dialogs.h"

#include "shell/message_box.h"

#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace vornicle {

namespace {

// A column of the file dialog shown in Chinese and the default locale,
// where the file system model gives English or the system's locale: the
// date column's dates, the type column's words.
class FileColumnDelegate : public QStyledItemDelegate {
public:
    using Text = QString (*)(const QFileSystemModel& files, const QModelIndex& index);
    FileColumnDelegate(Text text, QObject* parent) : QStyledItemDelegate(parent), text_(text) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only cells of a QFileSystemModel are rewritten; any other model keeps its default text.
        if (const auto* files = qobject_cast<const QFileSystemModel*>(index.model()))
            option->text = text_(*files, index);
    }

private:
    Text text_;
};

}  // namespace

QString FileTypeText(const QFileInfo& file)
{
    if (file.isDir())
        return QStringLiteral("文件夹");
    const QString suffix = file.suffix();
    // For example, "report.xlsx" gives "XLSX 文件" and a file without a suffix gives "文件";
    // directories are tested first.
    return suffix.isEmpty() ? QStringLiteral("文件") : suffix.toUpper() + QStringLiteral(" 文件");
}

QString FileDateText(const QDateTime& time)
{
    // The default locale's short format is used, so the text matches what the column is widened
    // for below.
    return QLocale().toString(time, QLocale::ShortFormat);
}

void FitFileDialogColumns(QFileDialog& dialog)
{
    // The tree view inside the non-native dialog is found by its object name; when it is not
    // found, the dialog keeps its own columns.
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree)
        return;
    // The delegates get the tree as their parent, so they are deleted along with it.
    tree->setItemDelegateForColumn(
        kFileDateColumn, new FileColumnDelegate(
                             [](const QFileSystemModel& files, const QModelIndex& index) {
                                 return FileDateText(files.lastModified(index));
                             },
                             tree));
    tree->setItemDelegateForColumn(
        kFileTypeColumn, new FileColumnDelegate(
                             [](const QFileSystemModel& files, const QModelIndex& index) {
                                 return FileTypeText(files.fileInfo(index));
                             },
                             tree));
    // The widest date of the year (two-digit month, day and hour), with the
    // cell's margins.
    const QString widest = FileDateText(QDateTime(QDate(2026, 12, 28), QTime(23, 58)));
    // The margins are the focus-frame margin plus 1 on each side, plus 8 pixels of padding.
    const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) + 8;
    // Takes the larger of the current and the needed width, so the column is only ever widened.
    tree->header()->resizeSection(kFileDateColumn,
                                  std::max(tree->header()->sectionSize(kFileDateColumn),
                                           tree->fontMetrics().horizontalAdvance(widest) + margins));
}

MessageAnswer Dialogs::message(const QString& text, MessageButtons buttons)
{
    return ShowMessageBox(text, buttons);
}

std::optional<FileDialogAnswer> Dialogs::file(const FileDialogRequest& request, const QString& fileName)
{
    // "name(*.a)|*.a|name(*.b)|*.b" pairs become Qt's "name(*.a);;name(*.b)".
    const QStringList parts = request.filter.split(QLatin1Char('|'));
    QStringList filters;
    // Only the even parts (the display names) are kept, and Qt reads the patterns from their
    // parentheses. For "A(*.a)|*.a|B" the parts are A(*.a), *.a and B; only "A(*.a)" is kept, and
    // the unpaired B is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i];
    QFileDialog dialog(nullptr, QString(), request.directory);
    dialog.setObjectName(QStringLiteral("通用对话框1"));
    // The non-native dialog is needed so that FitFileDialogColumns can find the tree view.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (request.save)
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    dialog.resize(760, 460);
    FitFileDialogColumns(dialog);
    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    dialog.hide();
    if (!accepted)
        return std::nullopt;
    FileDialogAnswer answer;
    answer.path = dialog.selectedFiles().constFirst();
    // indexOf gives -1 when the selected filter is not among the list built above.
    answer.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    return answer;
}

int Dialogs::run(QDialog& dialog)
{
    return dialog.exec();
}

}  // namespace vornicle
