/*
 * Shows a small tool window with one progress bar for an import. It tells the owner when the
 * operator closed it, but not when the program did. The owner sets closingByProgram_ before
 * calling close(). Escape closes the window as the close box does, so it also counts as the
 * operator's close.
 */
#include "shell/import_progress_window.h"

#include "shell/window_font.h"
#include "shell/windows_geometry.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QKeyEvent>

namespace vornicle {

namespace {
const QSize kOuter(474, 66);
}

ImportProgressWindow::ImportProgressWindow(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("ImportProgressWindow"));
    setWindowTitle(QStringLiteral("正在导入请稍后...."));
    setFont(WindowFont());
    setFixedSize(ClientSizeForOuter(kOuter.width(), kOuter.height(), true));
    进度条1 = new QProgressBar(this);
    进度条1->setObjectName(QStringLiteral("进度条1"));
    进度条1->setGeometry(0, 8, 464, 24);
    进度条1->setRange(0, 100);
    进度条1->setValue(0);
    进度条1->setTextVisible(false);
    CentreOnScreen(this, kOuter.width(), kOuter.height());
}

void ImportProgressWindow::closeEvent(QCloseEvent* event)
{
    if (!closingByProgram_)
        emit closedByOperator();
    // The close is accepted either way; the signal only reports who closed the window.
    event->accept();
}

}  // namespace vornicle

namespace vornicle {

void ImportProgressWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Keys other than Escape go on to QWidget's own handling.
    QWidget::keyPressEvent(event);
}

}  // namespace vornicle
