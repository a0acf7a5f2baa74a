/*
 * Keeps the window's lists in step with writers elsewhere. NoteStoredRowsRead records the store's
 * DataVersion after a fill, and NoticeOutsideChanges compares the current version against that
 * record. On a difference it rereads the lists or flags a pending import.
 */
#include "core/outside_changes.h"

#include "log/activity_log.h"
#include "store/record_store.h"

namespace vornicle {

bool ReconnectIfNeeded(Workspace& ws)
{
    if (ws.store.Connected())
        return true;
    if (!ws.mainWindowCreated)
        return false;
    // As at the start: connect, the caption and the register, or the reason.
    ws.mainWindowCreated();
    if (!ws.store.Connected())
        return false;
    ws.log.WriteLog(QStringLiteral("已重新连接数据库"));
    return true;
}

void NoteStoredRowsRead(Workspace& ws)
{
    ws.seenDataVersion = ws.store.DataVersion();
}

bool NoticeOutsideChanges(Workspace& ws, const ListRereads& reread)
{
    const int64_t version = ws.store.DataVersion();
    // A negative version on either side counts as unknown and never reports a change.
    if (version < 0 || ws.seenDataVersion < 0 || version == ws.seenDataVersion)
        return false;
    ws.seenDataVersion = version;
    ws.log.WriteLog(QStringLiteral("数据库已被其他程序修改，已重新读取"));
    // A consumption list not read from the store is left as it is and only flagged.
    if (!ws.consumptionFromStore)
        ws.storedChangedSinceImport = true;
    else if (reread.consumption)
        reread.consumption();
    if (ws.personnelFromStore && reread.personnel)
        reread.personnel();
    return true;
}

}  // namespace vornicle
