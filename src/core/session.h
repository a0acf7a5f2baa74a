#pragma once
// What one run works on, owned for its whole length: the record store, the
// two report lists, the activity log, and the workspace that hands them to
// the handlers. The window, the command-line tool and the tests each own one
// Session and give it their operator; each sets the workspace's
// mainWindowCreated to the created handler.
#include "core/operator_interface.h"
#include "core/workspace.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "store/record_store.h"

#include <QString>

namespace vornicle {

class Session {
public:
    // dataDirectory holds CBC.db and the daily log files.
    Session(const QString& dataDirectory, OperatorInterface& ui);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    RecordStore store;
    ReportList consumptionList;   // 超级列表框1
    ReportList personnelList;     // 超级列表框2
    ActivityLog log;
    Workspace workspace;
};

}  // namespace vornicle
