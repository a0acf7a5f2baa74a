#pragma once
// The history window: the snapshots taken before each change of stored data
// (time, the action, both tables' rows), newest first, the disk they take
// and the free space left, and "恢复" to bring
// the selected one back. Opened from the "历史记录" button beside the page
// tabs, so it is one click away from either page.
#include <QDialog>
#include <cstdint>
#include <functional>

class QTableWidget;
class QPushButton;
class QLabel;

namespace vornicle {

struct Workspace;

class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    // restore: runs the restore of a snapshot (asking first); true when done.
    HistoryDialog(const Workspace& ws, std::function<bool(int64_t)> restore, QWidget* parent = nullptr);

    // Reads the snapshots again.
    void reload();
    // The number of the selected snapshot, 0 when none is selected.
    int64_t selectedId() const;

    QTableWidget* 历史列表 = nullptr;
    QPushButton* 按钮_恢复 = nullptr;
    QPushButton* 按钮_关闭 = nullptr;
    QLabel* 历史占用 = nullptr;   // the disk the snapshots take and the free space left

private:
    void restoreSelected();

    const Workspace& ws_;
    std::function<bool(int64_t)> restore_;
};

}  // namespace vornicle
