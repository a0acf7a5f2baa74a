#include "personnel/personnel_page.h"

#include "core/list_rows.h"
#include "core/loop_progress.h"
#include "core/operator_interface.h"
#include "core/outside_changes.h"
#include "core/stored_change.h"
#include "lists/report_list.h"
#include "base/ascii.h"
#include "base/key_map.h"
#include "log/activity_log.h"
#include "store/record_store.h"
#include "store/server_location.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vornicle {

namespace {

constexpr std::array<const char*, 4> kPersonnelFields = {"empno", "empname", "deptname", "cardtype"};

// Numbers that more than one stored person holds (registers stored before
// the merge kept one person per number).
constexpr const char* kStoredRepeatedNumbers =
    "SELECT count(*) FROM (SELECT 1 FROM hr_employee WHERE empno IS NOT NULL GROUP BY empno HAVING count(*)>1)";

void logHeadcount(Workspace& ws)
{
    ws.log.WriteLog(QStringLiteral("当前共有%1人").arg(ws.personnelList.rowCount()));
}

}  // namespace

void MainWindowCreated(Workspace& ws)
{
    if (ws.store.Connect(ws.databasePath.toStdString(), {}) == 1) {
        ws.ui.setCaption(QStringLiteral("Vornicle连接成功"));
        ws.store.BindConnection();
        RefreshPersonnelList(ws);
    } else {
        ws.ui.showMessage(ConnectFailureText(ws), MessageButtons::Ok);
    }
}

QString ShownDatabase(const Workspace& ws)
{
    return QString::fromStdString(ShownLocation(ws.databasePath.toStdString()));
}

QString ConnectFailureText(const Workspace& ws)
{
    const StoreError failure = ws.store.LastFailure();
    switch (failure.kind) {
    case StoreErrorKind::Missing:
        return QStringLiteral("没有数据库！");
    case StoreErrorKind::Damaged:
        return QStringLiteral("数据库文件已损坏：") + ShownDatabase(ws);
    case StoreErrorKind::Busy:
    case StoreErrorKind::SchemaMismatch:
        return QString::fromStdString(failure.Text());
    default:
        return QStringLiteral("无法打开数据库：") + ShownDatabase(ws) + QStringLiteral("\n原因：")
               + QString::fromStdString(failure.Text());
    }
}

// A register that could not be read whole is not shown as the table, and
// not counted as 0 people.
static bool ReadFailed(Workspace& ws, const StoreError& failure)
{
    ws.personnelList.clear();
    if (failure.kind == StoreErrorKind::NotConnected)
        ws.log.WriteLog(QStringLiteral("无法读取人事资料：") + QString::fromStdString(failure.LogText()));
    ReportReadFailure(ws, QStringLiteral("无法读取人事资料"), failure);
    return false;
}

bool RefreshPersonnelList(Workspace& ws)
{
    bool ok = ws.store.Open("hr_employee", OpenKind::TableName);
    StoreError failure = ws.store.LastFailure();
    if (ok) {
        ok = FillListFromOpenTable(ws.store, ws.personnelList, kPersonnelFields, ws.ui);
        failure = ws.store.LastFailure();
    }
    if (!ok) {
        ws.personnelList.clear();
        return ReadFailed(ws, failure);
    }
    logHeadcount(ws);
    std::string repeated;
    if (ws.store.QueryValue(kStoredRepeatedNumbers, {}, repeated) && repeated != "0")
        ws.log.WriteLog(QStringLiteral("人事资料中有%1个编号重复").arg(QString::fromStdString(repeated)));
    ws.personnelSearch.clear();
    ws.personnelFromStore = true;
    NoteStoredRowsRead(ws);
    return true;
}

bool RereadPersonnelList(Workspace& ws)
{
    return ws.personnelSearch.isEmpty() ? RefreshPersonnelList(ws) : SearchPersonnelByNumber(ws, ws.personnelSearch);
}

bool SearchPersonnelByNumber(Workspace& ws, const QString& number)
{
    // The typed text is bound as a parameter: quotes in it are never SQL.
    const bool opened = ws.store.OpenWithParameters("select * from hr_employee where empno=?", {number.toStdString()});
    const StoreError failure = ws.store.LastFailure();
    const bool ok = FillPersonnelListFromRecordSet(ws) && opened;
    if (ok) {
        ws.personnelSearch = number;
        ws.personnelFromStore = true;
        NoteStoredRowsRead(ws);
    }
    return ok || ReadFailed(ws, opened ? ws.store.LastFailure() : failure);
}

bool FillPersonnelListFromRecordSet(Workspace& ws)
{
    const bool ok = FillListFromOpenResult(ws.store, ws.personnelList, kPersonnelFields, ws.ui);
    logHeadcount(ws);
    return ok;
}

namespace {

// A person with a number is one person: a stored number gets the list's
// name, department and card type, each where the list's cell is not blank
// (a blank cell keeps the stored value); an unknown number is added. A row
// without a number is added unless the same row (without a number) was
// stored before this save. The update writes only a person whose values
// change (as stored, letter case included), so what it counts is the
// people changed.
constexpr const char* kUpdatePerson =
    "UPDATE hr_employee SET empname=coalesce(NULLIF(?2,''),empname),deptname=coalesce(NULLIF(?3,''),deptname),"
    "cardtype=coalesce(NULLIF(?4,''),cardtype) WHERE empno=?1 AND "
    "(empname IS NOT coalesce(NULLIF(?2,''),empname) COLLATE BINARY OR "
    "deptname IS NOT coalesce(NULLIF(?3,''),deptname) COLLATE BINARY OR "
    "cardtype IS NOT coalesce(NULLIF(?4,''),cardtype) COLLATE BINARY)";
constexpr const char* kAddPerson =
    "INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
    "SELECT ?1,NULLIF(?2,''),NULLIF(?3,''),NULLIF(?4,'') WHERE NOT EXISTS "
    "(SELECT 1 FROM hr_employee WHERE empno=?1)";
// A number the register is known not to hold (and the list holds once) is
// added without looking for it first.
constexpr const char* kAddNewPerson =
    "INSERT INTO hr_employee(empno,empname,deptname,cardtype) VALUES (?1,NULLIF(?2,''),NULLIF(?3,''),NULLIF(?4,''))";
constexpr const char* kAddUnnumbered =
    "INSERT INTO hr_employee(empno,empname,deptname,cardtype) "
    "SELECT NULL,NULLIF(?1,''),NULLIF(?2,''),NULLIF(?3,'') WHERE NOT EXISTS "
    "(SELECT 1 FROM hr_employee WHERE id<=CAST(?4 AS INTEGER) AND empno IS NULL AND empname IS NULLIF(?1,'') "
    "AND deptname IS NULLIF(?2,'') AND cardtype IS NULLIF(?3,''))";

struct RegisterChanges {
    int64_t added = 0;
    int64_t updated = 0;
    int64_t repeatedNumbers = 0;   // numbers on more than one row of the list
};

// For each row of the list, whether it stands for its number: the last row
// of each number, compared as the stored numbers compare (without regard to
// ASCII case); rows without a number all stand. Counts the numbers found on
// more than one row.
std::vector<bool> LastRowOfEachNumber(const ReportList& list, int64_t& repeatedNumbers)
{
    const int64_t n = list.rowCount();
    std::vector<bool> stands(static_cast<size_t>(n), true);
    base::KeyMap rowOf;   // number -> 1 + its last row so far; negative once seen twice
    for (int64_t r = 0; r < n; ++r) {
        const std::string_view number = list.cell(r, 0);
        if (number.empty())
            continue;
        bool added = false;
        int64_t& at = rowOf.Insert(base::AsciiLowered(number), added);
        if (!added) {
            stands[static_cast<size_t>((at > 0 ? at : -at) - 1)] = false;
            if (at > 0)
                ++repeatedNumbers;
        }
        at = added ? r + 1 : -(r + 1);
    }
    return stands;
}

// The numbers the register holds, ASCII case folded, as the update's
// "empno=?1" compares them (the field's NOCASE collation): a number not
// among them updates nothing. Nothing where that cannot be told so (on a
// server, where the updates run as one statement, unless the register is
// empty; a stored number that is not text or holds a NUL byte, which NOCASE
// compares only up to it), and then every update runs. False on a failed read.
bool ReadStoredNumbers(RecordStore& store, std::optional<base::KeyMap>& numbers)
{
    numbers.reset();
    if (store.OnServer()) {
        std::string any;
        if (!store.QueryValue("SELECT count(*) FROM (SELECT 1 FROM hr_employee LIMIT 1) AS one", {}, any))
            return false;
        if (any == "0")
            numbers.emplace();
        return true;
    }
    std::string odd;
    if (!store.QueryValue("SELECT count(*) FROM hr_employee WHERE empno IS NOT NULL AND "
                          "(typeof(empno)<>'text' OR instr(empno,char(0))>0)",
                          {}, odd))
        return false;
    if (odd != "0")
        return true;
    if (!store.Open("SELECT empno FROM hr_employee WHERE empno IS NOT NULL", OpenKind::SqlText))
        return false;
    base::KeyMap held;
    const std::array<int, 1> columns = {0};
    std::array<std::string_view, 1> cells;
    bool ok = true;
    while (ok && !store.AtEnd()) {
        ok = store.ReadFieldsAt(columns, cells);
        bool added = false;
        if (ok)
            held.Insert(base::AsciiLowered(cells[0]), added);
        ok = ok && store.MoveNext();
    }
    store.Close();
    if (ok)
        numbers = std::move(held);
    return ok;
}

// Merges the list into hr_employee inside the caller's transaction. False
// at the first refusal. The updates go first, all at once; then, in the
// list's order (so that new people get their ids in that order), the rows
// no update found are added. Each number stands once, so no update depends
// on an addition.
bool MergeRegister(Workspace& ws, RegisterChanges& changes)
{
    std::string lastId;
    if (!ws.store.QueryValue("SELECT coalesce(max(id),0) FROM hr_employee", {}, lastId))
        return false;
    const ReportList& list = ws.personnelList;
    const int64_t n = list.rowCount();
    const std::vector<bool> stands = LastRowOfEachNumber(list, changes.repeatedNumbers);
    std::optional<base::KeyMap> stored;
    if (!ReadStoredNumbers(ws.store, stored))
        return false;
    // Whether the register holds a number, as far as the numbers read tell
    // (unknown without them). An update runs unless it is not held; an
    // addition looks for the number first when that is unknown, is plain
    // when it is not held, and is not needed when it is.
    enum class Held { Yes, No, Unknown };
    const auto held = [&stored](std::string_view number) {
        if (!stored || number.find('\0') != std::string_view::npos)
            return Held::Unknown;
        return stored->Find(base::AsciiLowered(number)) != nullptr ? Held::Yes : Held::No;
    };
    LoopProgress progress(ws.ui, 2 * n);
    std::vector<RecordStore::Call> updates;
    std::vector<int64_t> updateRow;   // the list row of each update
    std::vector<std::string_view> row;
    const auto cellsOf = [&list, &row](int64_t r) {
        list.rowCells(r, row);
        std::vector<std::string> cells(4);
        for (size_t c = 0; c < 4; ++c)
            cells[c].assign(c < row.size() ? row[c] : std::string_view());
        return cells;
    };
    for (int64_t r = 0; r < n; ++r) {
        progress.step();
        if (!stands[static_cast<size_t>(r)] || list.cell(r, 0).empty() || held(list.cell(r, 0)) == Held::No)
            continue;
        updates.push_back({kUpdatePerson, cellsOf(r)});
        updateRow.push_back(r);
    }
    std::vector<int64_t> changed;
    if (!ws.store.ExecuteEach(updates, changed))
        return false;
    std::vector<bool> updated(static_cast<size_t>(n), false);
    for (size_t i = 0; i < updates.size(); ++i) {
        if (changed[i] > 0) {
            ++changes.updated;
            updated[static_cast<size_t>(updateRow[i])] = true;
        }
    }
    updates.clear();
    std::vector<RecordStore::Call> additions;
    for (int64_t r = 0; r < n; ++r) {
        progress.step();
        if (!stands[static_cast<size_t>(r)] || updated[static_cast<size_t>(r)])
            continue;
        const Held number = list.cell(r, 0).empty() ? Held::Unknown : held(list.cell(r, 0));
        if (number == Held::Yes)
            continue;
        std::vector<std::string> cells = cellsOf(r);
        if (!cells[0].empty()) {
            additions.push_back({number == Held::No ? kAddNewPerson : kAddPerson, std::move(cells)});
        } else {
            additions.push_back({kAddUnnumbered, {cells[1], cells[2], cells[3], lastId}});
        }
    }
    if (!ws.store.ExecuteEach(additions, changed))
        return false;
    for (const int64_t added : changed)
        changes.added += added;
    return true;
}

}  // namespace

bool SavePersonnelList(Workspace& ws)
{
    if (ws.store.Connect(ws.databasePath.toStdString(), {}) != 1) {
        ws.ui.showMessage(ConnectFailureText(ws), MessageButtons::Ok);
        return false;
    }
    ws.ui.setCaption(QStringLiteral("连接成功"));
    ws.store.BindConnection();
    // All rows are merged or none: one transaction with the snapshot of the
    // register before it, rolled back on the first failure.
    RegisterChanges changes;
    GuardedChange change(ws, QStringLiteral("保存人事资料前"));
    bool saved = change.Begin();
    if (saved) {
        const int64_t before = ws.store.TableRowCount("hr_employee");
        saved = before >= 0 && MergeRegister(ws, changes);
        StoreError failure = ws.store.LastFailure();
        // The register must hold what was added (a trigger or a rule of the
        // database may drop rows): else nothing is kept.
        if (saved) {
            const int64_t after = ws.store.TableRowCount("hr_employee");
            if (after != before + changes.added) {
                saved = false;
                failure = {StoreErrorKind::SchemaMismatch, QStringLiteral("保存后人事资料有%1人，应为%2人")
                                                               .arg(after)
                                                               .arg(before + changes.added)
                                                               .toStdString()};
            }
        }
        if (saved) {
            saved = change.Commit();
            failure = change.failure();
        }
        if (!saved) {
            change.Abandon();
            ReportStoreFailure(ws, QStringLiteral("人事资料保存失败"), failure);
        }
    } else if (!change.told()) {
        ReportStoreFailure(ws, QStringLiteral("人事资料保存失败"), ws.store.LastFailure());
    }
    if (saved) {
        ws.personnelImportSaved = true;
        ws.log.WriteLog(QStringLiteral("人事资料保存完毕：新增%1人，更新%2人").arg(changes.added).arg(changes.updated));
        if (changes.repeatedNumbers > 0)
            ws.log.WriteLog(QStringLiteral("列表中有%1个编号出现在多行，已按每个编号的最后一行保存").arg(changes.repeatedNumbers));
    }
    MainWindowCreated(ws);
    return saved;
}

void ClearPersonnelList(Workspace& ws)
{
    ws.personnelList.clear();
}

}  // namespace vornicle
