/*
 * Builds the history window and keeps it in step with the workspace's snapshot history. The
 * constructor lays out a five-column table, a usage label and the restore and close buttons, wires
 * them, then calls reload. reload refills every row and the label from HistoryOf(ws_), clears the
 * selection and disables "恢复". Restoring reads the snapshot number from column 0 of the selected
 * row, hands it to the restore callback, then reloads the rows.
 */
#include "shell/history_dialog.h"

#include "core/stored_change.h"
#include "shell/text_table.h"
#include "store/history.h"
#include "store/record_store.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vornicle {

namespace {

QString CountText(const std::optional<int64_t>& n)
{
    // A count that could not be read (an empty optional) shows "无法读取" in place of a number.
    return n ? QString::number(*n) : QStringLiteral("无法读取");
}

QString MegabytesText(uint64_t bytes)
{
    // Uses binary megabytes with one decimal, so 1572864 bytes gives "1.5 MB".
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

}  // namespace

HistoryDialog::HistoryDialog(const Workspace& ws, std::function<bool(int64_t)> restore, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::CustomizeWindowHint),
      ws_(ws),
      restore_(std::move(restore))
{
    setObjectName(QStringLiteral("HistoryDialog"));
    setWindowTitle(QStringLiteral("历史记录"));
    resize(560, 360);

    历史列表 = MakeTextTable(this, QStringLiteral("历史列表"),
                             {QStringLiteral("编号"), QStringLiteral("时间"), QStringLiteral("操作"),
                              QStringLiteral("消费记录"), QStringLiteral("人事资料")});
    历史列表->setSelectionMode(QAbstractItemView::SingleSelection);
    历史列表->setColumnWidth(0, 48);
    历史列表->setColumnWidth(1, 140);
    历史列表->setColumnWidth(2, 150);
    历史列表->setColumnWidth(3, 80);

    按钮_恢复 = new QPushButton(QStringLiteral("恢复"), this);
    按钮_恢复->setObjectName(QStringLiteral("按钮_恢复"));
    按钮_恢复->setAutoDefault(false);
    按钮_关闭 = new QPushButton(QStringLiteral("关闭"), this);
    按钮_关闭->setObjectName(QStringLiteral("按钮_关闭"));
    按钮_关闭->setAutoDefault(false);

    历史占用 = new QLabel(this);
    历史占用->setObjectName(QStringLiteral("历史占用"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(历史占用);
    buttons->addStretch();
    buttons->addWidget(按钮_恢复);
    buttons->addWidget(按钮_关闭);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(历史列表);
    layout->addLayout(buttons);

    connect(按钮_恢复, &QPushButton::clicked, this, &HistoryDialog::restoreSelected);
    connect(按钮_关闭, &QPushButton::clicked, this, &QDialog::reject);
    // "恢复" is enabled only while a selected row carries a positive number; reload disables it
    // again.
    connect(历史列表, &QTableWidget::itemSelectionChanged, this,
            [this] { 按钮_恢复->setEnabled(selectedId() > 0); });
    reload();
}

void HistoryDialog::reload()
{
    const std::vector<Snapshot> snapshots = HistoryOf(ws_)->List();
    // The row count is set first, so that setItem can fill the rows in the order List returns
    // them.
    历史列表->setRowCount(static_cast<int>(snapshots.size()));
    int row = 0;
    for (const Snapshot& s : snapshots) {
        const QString texts[] = {QString::number(s.id), QString::fromStdString(s.time), QString::fromStdString(s.action),
                                 CountText(s.consumptionRows), CountText(s.registerRows)};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            // The snapshot number and both row counts (columns 0, 3 and 4) are aligned right.
            if (c == 0 || c >= 3)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            历史列表->setItem(row, c, item);
        }
        ++row;
    }
    // After a refill, no row is selected and "恢复" stays disabled until the operator picks one
    // again.
    历史列表->clearSelection();
    按钮_恢复->setEnabled(false);
    const HistoryUsage usage = HistoryOf(ws_)->Usage();
    // A server's disk is the server's business: only what the snapshots take.
    if (ws_.store.OnServer())
        历史占用->setText(QStringLiteral("快照占用%1（在数据库服务器上）").arg(MegabytesText(usage.snapshotBytes)));
    else
        历史占用->setText(QStringLiteral("快照占用%1，磁盘剩余%2")
                              .arg(MegabytesText(usage.snapshotBytes),
                                   usage.freeBytes ? MegabytesText(*usage.freeBytes) : QStringLiteral("无法读取")));
}

int64_t HistoryDialog::selectedId() const
{
    const QList<QTableWidgetItem*> items = 历史列表->selectedItems();
    if (items.isEmpty())
        return 0;
    // Column 0 of the selected row is read whichever cell was picked; text that is not a number
    // gives 0, so nothing is restored.
    const QTableWidgetItem* id = 历史列表->item(items.first()->row(), 0);
    return id ? id->text().toLongLong() : 0;
}

void HistoryDialog::restoreSelected()
{
    const int64_t id = selectedId();
    if (id <= 0 || !restore_)
        return;
    restore_(id);
    // reload runs whatever restore_ returned, so the list shows any snapshot the attempt added.
    reload();   // the restore itself took a snapshot of the state it replaced
}

}  // namespace vornicle
