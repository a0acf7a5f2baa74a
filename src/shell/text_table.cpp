/*
 * Creates a read-only table owned by parent, with one column per title and `rows` empty rows for
 * the caller to fill.
 */
#include "shell/text_table.h"

#include <QHeaderView>
#include <QTableWidget>

namespace vornicle {

QTableWidget* MakeTextTable(QWidget* parent, const QString& objectName, const QStringList& titles, int rows)
{
    // The column count comes from the titles, so the header labels cover every column.
    auto* table = new QTableWidget(rows, static_cast<int>(titles.size()), parent);
    table->setObjectName(objectName);
    table->setHorizontalHeaderLabels(titles);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

}  // namespace vornicle
