#pragma once
// What the handlers act on: the record store, the two report lists, the
// activity log, the operator and where the database lies. The window and the
// command-line tool each own one of these.
#include <QString>
#include <cstdint>
#include <functional>

namespace vornicle {

class RecordStore;
class ReportList;
class ActivityLog;
class OperatorInterface;

// What the consumption list currently shows.
enum class ConsumptionView {
    WholeTable,   // the whole table, an import, or nothing loaded
    Filtered      // one of the views that hide rows ("不为空", "过滤空白", "编号重复")
};

// What a change of stored data does when no snapshot of the state before it
// can be taken.
enum class WithoutSnapshot {
    Ask,      // the window asks the operator (default No)
    Refuse,   // vornicle-cli refuses the change
    GoOn      // vornicle-cli --no-snapshot: the change runs without one
};

struct Workspace {
    RecordStore& store;
    ReportList& consumptionList;   // 超级列表框1
    ReportList& personnelList;     // 超级列表框2
    ActivityLog& log;
    OperatorInterface& ui;
    QString databasePath;          // the data directory + "/CBC.db"
    ConsumptionView consumptionView = ConsumptionView::WholeTable;
    // Runs the main window's created handler (connect, caption, refresh the
    // personnel list); the saves end with it.
    std::function<void()> mainWindowCreated;
    WithoutSnapshot withoutSnapshot = WithoutSnapshot::Ask;

    // What the lists hold, so that another program's change can be noticed
    // (outside_changes.h): the store's DataVersion when this workspace last
    // read stored rows; whether each list shows stored rows (false: rows
    // read from a file and not yet saved); the view the consumption list
    // was filled with (0..3) and the number the register was searched for
    // (empty: the whole register); and whether the stored consumption rows
    // changed after an unsaved import was read.
    int64_t seenDataVersion = -1;
    bool consumptionFromStore = true;
    bool personnelFromStore = true;
    // The personnel list's file rows were merged into the register since
    // they were read (the list still shows the file's rows).
    bool personnelImportSaved = false;
    int consumptionViewIndex = 0;
    QString personnelSearch{};
    bool storedChangedSinceImport = false;
    // The consumption list as last filled with the whole table: the list's
    // generation after the fill, and the connection, its TotalChanges and
    // the store's DataVersion before it (dataVersion -1: never). While all
    // of them still hold, the list is the table as it stands, and a change
    // that writes only the check results needs only those read again.
    struct ListAsTable {
        uint64_t listGeneration = 0;
        uint64_t connection = 0;
        int64_t totalChanges = -1;
        int64_t dataVersion = -1;
    };
    ListAsTable consumptionListAsTable{};
    // The folder of CBC.db (or of the logs, on a server), whose files no
    // export may replace.
    QString dataDirectory{};
};

}  // namespace vornicle
