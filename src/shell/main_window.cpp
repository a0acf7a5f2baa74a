#include "shell/main_window.h"

#include "consumption/consumption_page.h"
#include "exchange/export_consumption.h"
#include "exchange/export_table.h"
#include "exchange/workbook_import.h"
#include "core/outside_changes.h"
#include "core/stored_change.h"
#include "personnel/personnel_page.h"
#include "shell/dialogs.h"
#include "shell/history_dialog.h"
#include "shell/import_progress_window.h"
#include "shell/match_dialog.h"
#include "shell/message_box.h"
#include "shell/summary_window.h"
#include "core/session.h"
#include "shell/window_font.h"
#include "shell/windows_geometry.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

namespace vornicle {

// While long work runs on the UI thread, the window repaints but input to it
// is dropped, so that no second handler starts in the middle of a loop.
class BusyInputFilter : public QObject {
public:
    explicit BusyInputFilter(QWidget* window) : window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::Close: {
            // The window's own close asks what to do (closeEvent).
            if (event->type() == QEvent::Close && watched == window_)
                return false;
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && (w == window_ || window_->isAncestorOf(w)))
                return true;
            return false;
        }
        default:
            return false;
        }
    }

private:
    QWidget* window_;
};

namespace {

const QSize kOuter(879, 522);
const char* const kWidestNumber = "8888888";
// Tops of the pages' highest controls and of the path box, on the tab control.
constexpr int kPageControlsTop = 22;
constexpr int kPathBoxTop = 25;
const char* const kWidestName = "诸葛孔明";

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    return b;
}

// A column that must show a text of the office whole: the widest such text
// (a 7-digit number, a 4-character name, the 2-character flag).
struct WholeText {
    const char* title;
    const char* widest;
};

QTableView* makeReportView(QWidget* parent, const char* name, QRect geometry, ReportList* model, bool fullRow,
                           std::initializer_list<WholeText> wholeTexts)
{
    auto* v = new QTableView(parent);
    v->setObjectName(QString::fromUtf8(name));
    v->setGeometry(geometry);
    v->setModel(model);
    v->setShowGrid(true);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setSelectionBehavior(fullRow ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSortingEnabled(false);
    v->setWordWrap(false);
    v->setTextElideMode(Qt::ElideRight);
    v->verticalHeader()->hide();
    // Uniform row heights keep a million rows instant to scroll.
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 4);
    v->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    v->horizontalHeader()->setHighlightSections(false);
    v->horizontalHeader()->setStretchLastSection(false);
    v->setPalette([&] {
        QPalette p = v->palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        return p;
    }());
    // The list's own widths, widened only where a text of the office would
    // be cut at the window's font: the cell's margins and the grid line
    // besides the text.
    const int margins = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1) + 2;
    for (int c = 0; c < model->columnCount(); ++c) {
        int width = model->columnWidth(c);
        const QString title = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        for (const WholeText& t : wholeTexts)
            if (title == QString::fromUtf8(t.title))
                width = std::max(width, v->fontMetrics().horizontalAdvance(QString::fromUtf8(t.widest)) + margins);
        v->setColumnWidth(c, width);
    }
    // A double click on a separator fits the column to the rows in view.
    QObject::connect(v->horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, v,
                     &QTableView::resizeColumnToContents);
    return v;
}

}  // namespace

MainWindow::MainWindow(const QString& dataDirectory, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      state_(std::make_unique<Session>(dataDirectory, *this)),
      busyFilter_(std::make_unique<BusyInputFilter>(this)),
      dialogs_(std::make_unique<Dialogs>())
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Vornicle"));
    setFont(WindowFont());
    setFixedSize(ClientSizeForOuter(kOuter.width(), kOuter.height(), false));
    buildControls();
    wireEvents();
    state_->workspace.mainWindowCreated = [this] { MainWindowCreated(state_->workspace); };
    consumptionImport_ = std::make_unique<WorkbookImport>(state_->workspace, ImportTarget::Consumption,
                                                          [this] { return SaveConsumptionList(state_->workspace); });
    personnelImport_ = std::make_unique<WorkbookImport>(state_->workspace, ImportTarget::Personnel);
    CentreOnScreen(this, kOuter.width(), kOuter.height());
    // Whatever read the store, its read ends before the window waits for
    // the operator: nobody else waits on this window's lock.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { state_->store.EndReads(); });
}

MainWindow::~MainWindow()
{
    consumptionImport_.reset();
    personnelImport_.reset();
    state_->log.Flush();
}

void MainWindow::buildControls()
{
    选择夹1 = new QTabWidget(this);
    选择夹1->setObjectName(QStringLiteral("选择夹1"));
    选择夹1->setGeometry(8, 1, 864, 408);
    选择夹1->setTabPosition(QTabWidget::North);
    选择夹1->setUsesScrollButtons(false);
    auto* page0 = new QWidget;
    page0->setObjectName(QStringLiteral("消费数据"));
    auto* page1 = new QWidget;
    page1->setObjectName(QStringLiteral("人事资料"));
    选择夹1->addTab(page0, QStringLiteral("消费数据"));
    选择夹1->addTab(page1, QStringLiteral("人事资料"));
    按钮_历史记录 = new QPushButton(QStringLiteral("历史记录"), 选择夹1);
    按钮_历史记录->setObjectName(QStringLiteral("按钮_历史记录"));
    按钮_历史记录->setAutoDefault(false);
    按钮_历史记录->setToolTip(QStringLiteral("查看每次修改数据前保存的快照，并可恢复"));
    选择夹1->setCornerWidget(按钮_历史记录, Qt::TopRightCorner);
    // The corner beside the tabs ends above the highest control of the pages
    // ("导出EXCEL" at 22, "打开" of 人事资料 at 22): the style sets the button
    // a pixel below the top, and a pixel is left free above those controls.
    // The tab bar is no taller than the top of 编辑框1.
    按钮_历史记录->setMaximumHeight(kPageControlsTop - 2);
    选择夹1->tabBar()->setMaximumHeight(kPathBoxTop);

    列表框1 = new QListView(this);
    列表框1->setObjectName(QStringLiteral("列表框1"));
    列表框1->setGeometry(8, 418, 864, 56);
    列表框1->setModel(state_->log.ListModel());
    列表框1->setSelectionMode(QAbstractItemView::SingleSelection);
    列表框1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    列表框1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    列表框1->setUniformItemSizes(true);
    列表框1->setFrameShadow(QFrame::Sunken);
    connect(state_->log.ListModel(), &LogListModel::newestLineChanged, 列表框1, [this](int row) {
        const QModelIndex i = state_->log.ListModel()->index(row);
        列表框1->setCurrentIndex(i);
        列表框1->scrollTo(i);
    });

    进度条1 = new QProgressBar(this);
    进度条1->setObjectName(QStringLiteral("进度条1"));
    进度条1->setGeometry(8, 474, 863, 20);
    进度条1->setOrientation(Qt::Horizontal);
    进度条1->setRange(0, 100);
    进度条1->setValue(0);
    进度条1->setTextVisible(false);

    // Controls of the pages sit on the tab control, placed relative to its
    // top-left corner; only the selected page's controls are shown.
    QWidget* tab = 选择夹1;
    编辑框1 = new QLineEdit(tab);
    编辑框1->setObjectName(QStringLiteral("编辑框1"));
    编辑框1->setGeometry(2, 25, 216, 24);
    编辑框1->setEnabled(false);
    按钮_消费打开excel = makeButton(tab, "按钮_消费打开excel", QStringLiteral("打开"), {224, 24, 48, 25});
    按钮_消费保存 = makeButton(tab, "按钮_消费保存", QStringLiteral("保存"), {282, 24, 48, 24});
    按钮4 = makeButton(tab, "按钮4", QStringLiteral("清空列表"), {345, 24, 64, 24});
    组合框1 = new QComboBox(tab);
    组合框1->setObjectName(QStringLiteral("组合框1"));
    组合框1->setGeometry(416, 27, 80, 20);
    组合框1->setEditable(true);
    组合框1->setInsertPolicy(QComboBox::NoInsert);
    组合框1->addItems({QStringLiteral("查全部"), QStringLiteral("不为空"), QStringLiteral("过滤空白"),
                       QStringLiteral("编号重复"), QStringLiteral("对应多人")});
    组合框1->setCurrentIndex(0);
    组合框1->setEditText(QString());
    // A view runs only when an item is picked from the list: neither Enter
    // nor leaving the text field after typing an item's text runs one, and
    // typing completes nothing.
    组合框1->setCompleter(nullptr);
    QObject::disconnect(组合框1->lineEdit(), &QLineEdit::editingFinished, 组合框1, nullptr);
    QObject::disconnect(组合框1->lineEdit(), &QLineEdit::returnPressed, 组合框1, nullptr);
    按钮_校验编号 = makeButton(tab, "按钮_校验编号", QStringLiteral("校验核对"), {497, 24, 64, 24});
    按钮_重复 = makeButton(tab, "按钮_重复", QStringLiteral("验证重复"), {586, 24, 66, 24});
    按钮_导出消费EXCEL = makeButton(tab, "按钮_导出消费EXCEL", QStringLiteral("导出EXCEL"), {792, 22, 64, 26});
    按钮_汇总 = makeButton(tab, "按钮_汇总", QStringLiteral("汇总"), {664, 24, 52, 24});
    超级列表框1 = makeReportView(tab, "超级列表框1", {2, 53, 854, 344}, &state_->consumptionList, true,
                                  {{"编号", kWidestNumber}, {"编号2", kWidestNumber}, {"重复", "重复"}});
    时钟1 = new QTimer(this);
    时钟1->setObjectName(QStringLiteral("时钟1"));

    编辑框2 = new QLineEdit(tab);
    编辑框2->setObjectName(QStringLiteral("编辑框2"));
    编辑框2->setGeometry(10, 25, 200, 20);
    编辑框2->setEnabled(false);
    按钮_人事资料导入EXCEL = makeButton(tab, "按钮_人事资料导入EXCEL", QStringLiteral("打开"), {224, 22, 64, 24});
    按钮_人事资料保存 = makeButton(tab, "按钮_人事资料保存", QStringLiteral("保存"), {304, 22, 56, 24});
    按钮1 = makeButton(tab, "按钮1", QStringLiteral("清空列表"), {377, 22, 64, 24});
    按钮_刷新人事 = makeButton(tab, "按钮_刷新人事", QStringLiteral("刷新数据"), {452, 22, 80, 24});
    编辑框3 = new QLineEdit(tab);
    编辑框3->setObjectName(QStringLiteral("编辑框3"));
    编辑框3->setGeometry(588, 22, 112, 24);
    按钮_人事查询 = makeButton(tab, "按钮_人事查询", QStringLiteral("查编号"), {704, 22, 52, 24});
    超级列表框2 = makeReportView(tab, "超级列表框2", {8, 48, 848, 352}, &state_->personnelList, false,
                                  {{"编号", kWidestNumber}, {"姓名", kWidestName}});

    pageControls_ = {
        {编辑框1, 按钮_消费打开excel, 按钮_消费保存, 按钮4, 组合框1, 按钮_校验编号, 按钮_重复, 按钮_导出消费EXCEL,
         超级列表框1, 按钮_汇总},
        {编辑框2, 按钮_人事资料导入EXCEL, 按钮_人事资料保存, 按钮1, 按钮_刷新人事, 编辑框3, 按钮_人事查询, 超级列表框2},
    };
    workControls_ = {按钮_消费打开excel, 按钮_消费保存, 按钮4, 组合框1, 按钮_校验编号, 按钮_重复, 按钮_导出消费EXCEL,
                     按钮_人事资料导入EXCEL, 按钮_人事资料保存, 按钮1, 按钮_刷新人事, 按钮_人事查询, 按钮_历史记录,
                     按钮_汇总};
    选择夹1->setCurrentIndex(0);
    showPage(0);
}

void MainWindow::showPage(int index)
{
    for (size_t p = 0; p < pageControls_.size(); ++p) {
        for (QWidget* w : pageControls_[p]) {
            w->setVisible(static_cast<int>(p) == index);
            if (static_cast<int>(p) == index)
                w->raise();
        }
    }
}

void MainWindow::wireEvents()
{
    connect(选择夹1, &QTabWidget::currentChanged, this, &MainWindow::showPage);

    connect(按钮_消费打开excel, &QPushButton::clicked, this, &MainWindow::按钮_消费打开excel_被单击);
    connect(按钮_人事资料导入EXCEL, &QPushButton::clicked, this, &MainWindow::按钮_人事资料导入EXCEL_被单击);
    connect(按钮_消费保存, &QPushButton::clicked, this, &MainWindow::按钮_消费保存_被单击);
    connect(按钮_导出消费EXCEL, &QPushButton::clicked, this, &MainWindow::按钮_导出消费EXCEL_被单击);
    connect(时钟1, &QTimer::timeout, this, &MainWindow::CheckExportedWorkbook);
    connect(按钮4, &QPushButton::clicked, this, &MainWindow::按钮4_被单击);
    connect(组合框1, &QComboBox::activated, this, &MainWindow::组合框1_列表项被选择);
    connect(按钮_校验编号, &QPushButton::clicked, this, &MainWindow::按钮_校验编号_被单击);
    connect(按钮_重复, &QPushButton::clicked, this, &MainWindow::按钮_重复_被单击);
    connect(按钮_人事资料保存, &QPushButton::clicked, this, &MainWindow::按钮_人事资料保存_被单击);
    connect(按钮1, &QPushButton::clicked, this, &MainWindow::按钮1_被单击);
    connect(按钮_刷新人事, &QPushButton::clicked, this, &MainWindow::按钮_刷新人事_被单击);
    connect(按钮_人事查询, &QPushButton::clicked, this, &MainWindow::按钮_人事查询_被单击);
    connect(按钮_历史记录, &QPushButton::clicked, this, &MainWindow::按钮_历史记录_被单击);
    connect(按钮_汇总, &QPushButton::clicked, this, &MainWindow::按钮_汇总_被单击);
    // Enter in the number box searches, as "查编号" does.
    connect(编辑框3, &QLineEdit::returnPressed, this, &MainWindow::按钮_人事查询_被单击);
    connect(&state_->consumptionList, &QAbstractItemModel::modelReset, this,
            [this] { consumptionListRefilled_ = true; });
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc closes the window unless the control with the focus took the key.
    // (Not a window shortcut: that would also catch Esc in the import's
    // progress window, which Qt counts as part of this window.)
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QStringList MainWindow::whatClosingLoses() const
{
    QStringList lines;
    const Workspace& ws = state_->workspace;
    if (consumptionImport_ && consumptionImport_->running())
        lines << QStringLiteral("消费数据正在导入，已读入的记录将丢失。");
    if (personnelImport_ && personnelImport_->running())
        lines << QStringLiteral("人事资料正在导入，已读入的记录将丢失。");
    if (!work_.isEmpty())
        lines << QStringLiteral("正在%1，尚未完成。").arg(work_.last());
    // A list that holds a file's rows not saved (an import still reading is
    // named above already).
    if (!ws.consumptionFromStore && state_->consumptionList.rowCount() > 0
        && !consumptionImport_->running())
        lines << QStringLiteral("消费数据列表中有%1条导入的记录尚未保存，退出后将丢失。")
                     .arg(state_->consumptionList.rowCount());
    if (!ws.personnelFromStore && !ws.personnelImportSaved && state_->personnelList.rowCount() > 0
        && !personnelImport_->running())
        lines << QStringLiteral("人事资料列表中有%1条导入的记录尚未保存，退出后将丢失。")
                     .arg(state_->personnelList.rowCount());
    return lines;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    const QStringList lines = whatClosingLoses();
    if (lines.isEmpty()) {
        event->accept();
        return;
    }
    // A second close while the question is up (the close box clicked again)
    // waits for its answer.
    if (askingToClose_) {
        event->ignore();
        return;
    }
    askingToClose_ = true;
    const MessageAnswer answer =
        showMessage(lines.join(QLatin1Char('\n')) + QStringLiteral("\n是否退出？"), MessageButtons::YesNoDefaultNo);
    askingToClose_ = false;
    if (answer != MessageAnswer::Yes) {
        event->ignore();
        return;
    }
    consumptionImport_->cancel();
    personnelImport_->cancel();
    event->accept();
}

void MainWindow::raiseCreated()
{
    runHandler(
        [this] {
            MainWindowCreated(state_->workspace);
            WarnWhenHistoryDiskLow(state_->workspace);
        },
        Before::Nothing);
    started_ = true;
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && started_ && !filtering_ && busyDepth_ == 0
        && state_->store.Connected())
        runHandler([] {}, Before::Notice);
}

void MainWindow::noticeOutsideChanges()
{
    Workspace& ws = state_->workspace;
    NoticeOutsideChanges(ws, {[&ws] { return RereadConsumptionList(ws); }, [&ws] { return RereadPersonnelList(ws); }});
}

void MainWindow::runHandler(const std::function<void()>& handler, Before before, const QString& work)
{
    if (!work.isEmpty())
        work_.push_back(work);
    {
        BusyScope busy(*this);
        const bool outermost = !filtering_;
        if (outermost) {
            filtering_ = true;
            consumptionViewBefore_ = state_->workspace.consumptionView;
            qApp->installEventFilter(busyFilter_.get());
        }
        // A database that could not be opened at the start is tried again
        // at the operator's next action; one that others changed meanwhile
        // is read again before the change.
        if (outermost && started_ && before != Before::Nothing && ReconnectIfNeeded(state_->workspace)
            && before == Before::Notice)
            noticeOutsideChanges();
        handler();
        if (outermost) {
            qApp->removeEventFilter(busyFilter_.get());
            filtering_ = false;
            showWholeTableInViewChooser();
        }
    }
    if (!work.isEmpty())
        work_.pop_back();
    state_->log.Flush();
}

void MainWindow::showWholeTableInViewChooser()
{
    // The list shows the whole table when it was refilled with it, or when a
    // view's rows became the table (a save of a filtered list).
    const bool changed = consumptionListRefilled_ || consumptionViewBefore_ != ConsumptionView::WholeTable;
    consumptionListRefilled_ = false;
    if (!changed || state_->workspace.consumptionView != ConsumptionView::WholeTable)
        return;
    // Setting the selection raises no handler (only a pick from the list does).
    组合框1->setCurrentIndex(0);
    组合框1->setEditText(组合框1->itemText(0));
}

void MainWindow::repaintAfterDialog()
{
    // The window system reports the area the dialog uncovered only after it
    // has processed the dialog's hiding: wait for that, then paint (input
    // stays queued for later).
    QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint();
}

// --- event handlers: each runs one routine of the pages --------------------

void MainWindow::按钮_消费打开excel_被单击()
{
    if (!consumptionImport_->running() && !personnelImport_->running())
        consumptionImport_->start();
}

void MainWindow::按钮_人事资料导入EXCEL_被单击()
{
    if (!consumptionImport_->running() && !personnelImport_->running())
        personnelImport_->start();
}

void MainWindow::按钮_消费保存_被单击()
{
    runHandler([this] { SaveConsumptionList(state_->workspace); }, Before::Notice, QStringLiteral("保存消费数据"));
}

void MainWindow::按钮_导出消费EXCEL_被单击()
{
    runHandler([this] { ExportConsumptionList(state_->workspace); }, Before::Notice, QStringLiteral("导出消费数据"));
}

void MainWindow::CheckExportedWorkbook()
{
    if (QFile::exists(dialogFileName_ + QStringLiteral(".xlsx"))) {
        时钟1->stop();
        showMessage(QStringLiteral("文件已导出"), MessageButtons::Ok);
    }
}

void MainWindow::按钮4_被单击()
{
    runHandler([this] { ClearConsumptionPage(state_->workspace); });
}

void MainWindow::组合框1_列表项被选择(int index)
{
    runHandler([this, index] { ApplyConsumptionFilter(state_->workspace, index); }, Before::Reconnect);
}

void MainWindow::按钮_校验编号_被单击()
{
    runHandler([this] { OpenMatchDialog(state_->workspace, *dialogs_); }, Before::Notice, QStringLiteral("校验核对"));
}

void MainWindow::按钮_重复_被单击()
{
    runHandler([this] { MarkDuplicates(state_->workspace); });
}

void MainWindow::按钮_人事资料保存_被单击()
{
    runHandler([this] { SavePersonnelList(state_->workspace); }, Before::Notice, QStringLiteral("保存人事资料"));
}

void MainWindow::按钮1_被单击()
{
    runHandler([this] { ClearPersonnelList(state_->workspace); });
}

void MainWindow::按钮_刷新人事_被单击()
{
    runHandler([this] { RefreshPersonnelList(state_->workspace); }, Before::Reconnect);
}

void MainWindow::按钮_人事查询_被单击()
{
    runHandler([this] { SearchPersonnelByNumber(state_->workspace, 编辑框3->text()); }, Before::Reconnect);
}

void MainWindow::按钮_历史记录_被单击()
{
    HistoryDialog dialog(state_->workspace, [this](int64_t id) {
        bool restored = false;
        runHandler([this, id, &restored] {
            Workspace& ws = state_->workspace;
            restored = RestoreSnapshot(ws, id, [&ws] { RefreshConsumptionList(ws); });
        }, Before::Notice, QStringLiteral("恢复历史快照"));
        return restored;
    }, this);
    dialogs_->run(dialog);
}

// --- operator interface ----------------------------------------------------

void MainWindow::setDialogs(std::unique_ptr<Dialogs> dialogs)
{
    dialogs_ = dialogs ? std::move(dialogs) : std::make_unique<Dialogs>();
}

MessageAnswer MainWindow::showMessage(const QString& text, MessageButtons buttons)
{
    const MessageAnswer answer = dialogs_->message(text, buttons);
    repaintAfterDialog();
    return answer;
}

std::optional<FileDialogAnswer> MainWindow::chooseFile(const FileDialogRequest& request)
{
    if (!request.fileName.isEmpty())
        dialogFileName_ = request.fileName;
    auto answer = dialogs_->file(request, dialogFileName_);
    repaintAfterDialog();
    if (answer)
        dialogFileName_ = answer->path;
    return answer;
}

void MainWindow::setCaption(const QString& caption)
{
    setWindowTitle(caption);
}

void MainWindow::setExportProgress(int position)
{
    进度条1->setValue(position);
}

void MainWindow::longWorkProgress(qint64 done, qint64 total)
{
    // Work of unknown length: 进度条1 runs as a busy indicator until the
    // work ends (endBusy).
    if (total < 0 && busyDepth_ > 0) {
        if (进度条1->maximum() != 0) {
            进度条1->setRange(0, 0);
            lastPump_ = 0;
        }
    }
    // Repaint now and then (not for every row); input is dropped meanwhile.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastPump_ < 100 && done != total)
        return;
    lastPump_ = now;
    if (busyDepth_ > 0 && total > 0)
        进度条1->setValue(static_cast<int>(done * 100 / total));
    QCoreApplication::processEvents();
}

void MainWindow::openImportProgress(std::function<void()> onClosed)
{
    closeImportProgress();
    importWindow_ = new ImportProgressWindow(this);
    importWindow_->setAttribute(Qt::WA_DeleteOnClose);
    connect(importWindow_, &ImportProgressWindow::closedByOperator, this, [onClosed] {
        if (onClosed)
            onClosed();
    });
    importWindow_->show();
}

void MainWindow::setImportProgress(int position, int maximum)
{
    if (!importWindow_)
        return;
    importWindow_->进度条1->setRange(0, std::max(1, maximum));
    importWindow_->进度条1->setValue(std::min(position, std::max(1, maximum)));
}

void MainWindow::closeImportProgress()
{
    if (!importWindow_)
        return;
    importWindow_->closingByProgram_ = true;
    importWindow_->close();
    importWindow_ = nullptr;
}

void MainWindow::setImportPath(bool consumptionPage, const QString& path)
{
    (consumptionPage ? 编辑框1 : 编辑框2)->setText(path);
}

void MainWindow::scrollListToLastRow(bool consumptionPage)
{
    // (Lays out rows just added first, which scrolling to an index would not.)
    (consumptionPage ? 超级列表框1 : 超级列表框2)->scrollToBottom();
}

void MainWindow::beginBusy()
{
    if (busyDepth_++ == 0) {
        for (QWidget* w : workControls_)
            w->setEnabled(false);
    }
}

void MainWindow::endBusy()
{
    if (busyDepth_ > 0 && --busyDepth_ == 0) {
        for (QWidget* w : workControls_)
            w->setEnabled(true);
        进度条1->setRange(0, 100);
        进度条1->setValue(0);
    }
}

void MainWindow::按钮_汇总_被单击()
{
    CheckSummary summary;
    bool read = false;
    runHandler([this, &summary, &read] { read = SummarizeConsumptionCheck(state_->workspace, summary); });
    if (!read)
        return;
    SummaryWindow window(summary, [this, &summary] {
        runHandler([this, &summary] {
            ExportTable(state_->workspace, QStringLiteral("汇总"), summary.Lines(), kCheckSummaryTitles);
        }, Before::Notice, QStringLiteral("导出汇总"));
    }, this);
    dialogs_->run(window);
}

}  // namespace vornicle
