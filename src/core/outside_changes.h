#pragma once
// Sharing the database with other programs (vornicle-cli, a second window,
// another clerk): the window holds no lock while it waits, so others write
// beside it, and it notices what they wrote.
//
// | routine              | does                                                       |
// |----------------------|------------------------------------------------------------|
// | ReconnectIfNeeded    | a store without a connection (the start found the database |
// |                      | locked, missing or damaged) connects again, as the start    |
// |                      | does; true when connected afterwards, else the reason is   |
// |                      | shown as at the start                                      |
// | NoteStoredRowsRead   | after a list was filled from the store: remembers the      |
// |                      | store's DataVersion, so later changes by others show       |
// | NoticeOutsideChanges | when another program committed a change since: logs        |
// |                      | "数据库已被其他程序修改，已重新读取" and reads again the lists  |
// |                      | that show stored rows (the same view, the same search); a  |
// |                      | list holding an unsaved import is kept, and its save asks   |
// |                      | first. True when something had changed                     |
#include "core/workspace.h"

#include <functional>

namespace vornicle {

// How the pages read their lists again as they were filled (the pages pass
// RereadConsumptionList and RereadPersonnelList).
struct ListRereads {
    std::function<bool()> consumption;
    std::function<bool()> personnel;
};

bool ReconnectIfNeeded(Workspace& ws);
void NoteStoredRowsRead(Workspace& ws);
bool NoticeOutsideChanges(Workspace& ws, const ListRereads& reread);

}  // namespace vornicle
