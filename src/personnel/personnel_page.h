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
// The database as a message names it: a server's location without its
// password.
QString ShownDatabase(const Workspace& ws);
QString ConnectFailureText(const Workspace& ws);

// List := every record of hr_employee; logs "当前共有N人", and "人事资料中有
// K个编号重复" when K numbers are each held by more than one stored person. A
// table that cannot be read whole leaves the list empty, is reported
// (quietly without a database) and gives false.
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
// Merges the list into hr_employee (all or none), after a snapshot, so that
// the register holds one person per 编号 (compared without regard to ASCII
// case) and never doubles:
//
// | list row                          | stored                                                  |
// |-----------------------------------|---------------------------------------------------------|
// | 编号 not stored                    | added                                                   |
// | 编号 stored                        | its 姓名, 部门 and 卡类别 take the row's non-blank cells;  |
// |                                   | a blank cell keeps the stored value                      |
// | 编号 on several rows of the list   | only its last row counts, for every field                |
// | no 编号                            | added unless the same row was stored before this save    |
//
// Logs "人事资料保存完毕：新增N人，更新M人" (M: the people whose stored values
// changed) and, when K numbers were on more than one row, "列表中有K个编号出现
// 在多行，已按每个编号的最后一行保存"; a failure is logged and shown. Then
// MainWindowCreated. True when stored.
bool SavePersonnelList(Workspace& ws);
// Empties the list only.
void ClearPersonnelList(Workspace& ws);

}  // namespace vornicle
