#pragma once
// The read-only tables of the small windows (history, summary): whole rows
// selected, no editing, no row numbers, the last column filling the rest.
#include <QStringList>

class QTableWidget;
class QWidget;

namespace vornicle {

QTableWidget* MakeTextTable(QWidget* parent, const QString& objectName, const QStringList& titles, int rows = 0);

}  // namespace vornicle
