#pragma once
// The files no export may replace: those the program keeps in its data
// directory. An export renames its file onto the name it was given, so what
// it can destroy is the file that name stands for in its folder; the name is
// judged in the folder as it really is (every link and "." / ".." of the
// folder part resolved, the same folder however it is spelled), and a last
// name that is a link is replaced itself (export_list_view.h), never followed.
//
// | in the data directory             | is                                      |
// |-----------------------------------|-----------------------------------------|
// | CBC.db, CBC.db-journal, -wal, ... | the database, its journal, its creation |
// | history and anything inside it    | the snapshots                           |
// | *login.txt, 运行日志.txt           | the daily logs, the start-up log        |
// | .vornicle*, *.vornicle-tmp        | the log's lock, temporary names         |
//
// Names compare without regard to ASCII case (the system the offices use
// does so). A folder that cannot be resolved (it does not exist) holds none
// of them: the export fails there on its own.
#include "workbook/write_error.h"

#include <string>
#include <vector>

namespace vornicle {

// ProgramFile naming the file when target is one of the files above in one
// of dataDirectories; else no error.
workbook::WriteError RefuseProgramFileTarget(const std::string& target, const std::vector<std::string>& dataDirectories);

}  // namespace vornicle
