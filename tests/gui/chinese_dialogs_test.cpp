// Qt's own dialogs as the operator sees them: message boxes wide enough for
// their caption, the file dialog's dates in Chinese and whole.
#include "shell/dialogs.h"
#include "shell/message_box.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace vornicle;

namespace {

TEST(ChineseDialogs, MessageBoxesLeaveTheCaptionRoom)
{
    for (const char* text : {"好", "文件已导出", "导出失败：/home/操作员/桌面/消费数据.xlsx\n原因：磁盘已满"}) {
        SCOPED_TRACE(text);
        int width = 0;
        int needed = 0;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            width = box->width();
            needed = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + kTitleBarRoom;
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(ShowMessageBox(QString::fromUtf8(text), MessageButtons::Ok), MessageAnswer::Ok);
        EXPECT_GT(needed, kTitleBarRoom);
        EXPECT_GE(width, needed);
    }
}

TEST(ChineseDialogs, FileDialogDatesAreChineseAndWhole)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QString dir = test::makeTempDir();
    QFile file(QDir(dir).filePath("消费数据.xlsx"));
    // A date with a two-digit month, day and hour, in the afternoon.
    const QDateTime time(QDate(2026, 11, 28), QTime(16, 45));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    file.close();

    QFileDialog dialog(nullptr, QString(), dir);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(760, 460);
    FitFileDialogColumns(dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(tree, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(tree->model());
    ASSERT_NE(files, nullptr);
    QModelIndex index;
    QTRY_VERIFY((index = files->index(file.fileName(), kFileDateColumn)).isValid());

    // The column has its own delegate, which shows this text.
    EXPECT_NE(tree->itemDelegateForIndex(index), tree->itemDelegate());
    const QString shown = FileDateText(files->lastModified(index));
    EXPECT_EQ(shown, QLocale(QLocale::Chinese, QLocale::China).toString(time, QLocale::ShortFormat));
    EXPECT_FALSE(shown.contains(QRegularExpression("[A-Za-z]"))) << shown.toStdString();
    // What the view draws for the cell fits its column.
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.font = tree->font();
    const int cell = tree->itemDelegateForIndex(index)->sizeHint(option, index).width();
    EXPECT_GE(tree->header()->sectionSize(kFileDateColumn), cell);
    EXPECT_GE(tree->header()->sectionSize(kFileDateColumn), tree->fontMetrics().horizontalAdvance(shown));

    // The type column speaks Chinese too, for folders and files.
    ASSERT_TRUE(QDir(dir).mkdir("历史"));
    QModelIndex folder;
    QTRY_VERIFY((folder = files->index(QDir(dir).filePath("历史"), kFileTypeColumn)).isValid());
    const QModelIndex type = files->index(file.fileName(), kFileTypeColumn);
    for (const QModelIndex& cell : {folder, type})
        EXPECT_NE(tree->itemDelegateForIndex(cell), tree->itemDelegate());   // the column's own delegate
    EXPECT_EQ(FileTypeText(files->fileInfo(folder)), "文件夹");
    EXPECT_EQ(FileTypeText(files->fileInfo(type)), "XLSX 文件");
    dialog.hide();
    QLocale::setDefault(before);
}

}  // namespace
