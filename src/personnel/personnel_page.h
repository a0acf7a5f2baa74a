#pragma once
// The personnel page (人事资料): the register list 超级列表框2 and the table
// hr_employee; and the routine that connects the database when the main
// window is created (and again after every save).
#include "core/workspace.h"

#include <QString>

namespace vornicle {

// Connects CBC.db, sets the caption and refreshes the personnel list, or
// shows why it cannot: "没有数据库！" for a missing file, "数据库文件已损坏：
// <path>" for a damaged one, "数据库正被另一个程序使用（<holder>），请等它完成后再试" for one
// held by another program past the wait.
void MainWindowCreated(Workspace& ws);
// The message for the store's last failed Connect.
QString ConnectFailureText(const Workspace& ws);

// List := every record of hr_employee; logs "当前共有N人". A table that
// cannot be read whole leaves the list empty, is reported (quietly without a
// database) and gives false.
bool RefreshPersonnelList(Workspace& ws);
// Reads the register list again as it was last filled (the whole register or
// the same search).
bool RereadPersonnelList(Workspace& ws);
// List := the records whose empno equals the text exactly (bound as a
// parameter). Failures as for the refresh.
bool SearchPersonnelByNumber(Workspace& ws, const QString& number);
// List := the rows of the open record set, which is closed afterwards.
// False when a row could not be read.
bool FillPersonnelListFromRecordSet(Workspace& ws);
// Merges the list into hr_employee (all or none), after a snapshot: a
// person whose 编号 is stored gets the list's 姓名 and 部门, other people are
// added, rows without 编号 are added unless the same row is stored already;
// so the register never doubles. Logs "人事资料保存完毕：新增N人，更新M人";
// a failure is logged and shown. Then MainWindowCreated. True when stored.
bool SavePersonnelList(Workspace& ws);
// Empties the list only.
void ClearPersonnelList(Workspace& ws);

}  // namespace vornicle
