#pragma once
// What every handler that changes stored data does around the change: a
// snapshot of the database first (so that the change can be undone from the
// history), and a failure that is seen (a log line and a message box, in
// Chinese) rather than only logged. Also bringing a snapshot back.
//
// | routine               | does                                                     |
// |-----------------------|----------------------------------------------------------|
// | SnapshotBeforeChange  | takes a snapshot named by `action` ("保存消费数据前");     |
// |                       | false, after telling the operator, when it cannot be     |
// |                       | taken: the change must then not run. Without a database  |
// |                       | there is nothing to keep, and it is true.                |
// | ReportStoreFailure    | logs and shows "<what>：<reason>"                          |
// | ShowStoreFailure      | only shows it (the handler logs its own fixed line)      |
// | RestoreSnapshot       | asks (default 否), takes a snapshot of the present state, |
// |                       | restores, logs, reconnects and refreshes both lists      |
#include "core/workspace.h"
#include "store/history.h"

#include <QString>
#include <cstdint>

namespace vornicle {

bool SnapshotBeforeChange(Workspace& ws, const QString& action);
void ReportStoreFailure(Workspace& ws, const QString& what, const StoreError& failure);
// A table that cannot be read: reported as ReportStoreFailure does, except
// without a database, which the operator has been told of at the start.
void ReportReadFailure(Workspace& ws, const QString& what, const StoreError& failure);
// The message box of ReportStoreFailure alone, for handlers whose log line
// is fixed.
void ShowStoreFailure(Workspace& ws, const QString& what, const StoreError& failure);
// The history of the workspace's data directory.
History HistoryOf(const Workspace& ws);
// Brings snapshot `id` back. refreshConsumption refills the consumption list
// afterwards (the pages pass RefreshConsumptionList). True when restored.
bool RestoreSnapshot(Workspace& ws, int64_t id, const std::function<void()>& refreshConsumption);

}  // namespace vornicle
