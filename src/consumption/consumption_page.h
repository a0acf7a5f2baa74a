#pragma once
// The consumption page (消费数据): the list 超级列表框1, its four views and
// the table dlc_record_xf.
#include "consumption/check_summary.h"
#include "core/save_while_reading.h"
#include "core/stored_change.h"
#include "core/workspace.h"

#include <array>
#include <cstdint>
#include <string>

namespace vornicle {

// The statements of the four views of 组合框1, by index; the fifth view
// (index kAmbiguousView, "对应多人") lists the rows the last match filled from
// a key several register entries share (ambiguous_match.h).
extern const std::array<const char*, 4> kConsumptionViewStatements;
inline constexpr int kAmbiguousView = 4;
// Field names behind the 11 list columns.
extern const std::array<const char*, 11> kConsumptionFields;

// Empties the list and the table (and the mark of ambiguous rows); when the table holds rows, asks first
// naming their count (default No), and No changes nothing.
void ClearConsumptionPage(Workspace& ws);
// After a snapshot, "delete from dlc_record_xf "; logs "消费记录已全部删除"
// on success; a failure is logged and shown (quietly without a database).
bool ClearConsumptionTable(Workspace& ws);
// List := the whole table; logs "总共刷新到N条记录". A table that cannot be
// read whole leaves the list empty, is reported (log line and message box,
// quietly without a database) and gives false.
bool RefreshConsumptionList(Workspace& ws);
// List := the view of the given 组合框1 index (0..4); other indexes do
// nothing. Failures as for the refresh.
bool ApplyConsumptionFilter(Workspace& ws, int index);
// Reads the list again as it was last filled from the table (the whole
// table or the same view).
bool RereadConsumptionList(Workspace& ws);
// List := the rows of the open record set, which is closed; logs
// "检测到到有N条记录". False when a row could not be read.
bool FillConsumptionListFromRecordSet(Workspace& ws);
// Replaces the table's rows by the list's rows (all or nothing, the mark of
// ambiguous rows emptied), after a snapshot, then runs the main window's
// created handler. When the list shows a view that hides rows, or is empty
// while the table holds rows, or holds an unsaved import while another
// program changed the stored rows since, the
// operator is asked first, naming the count (default No). A failure is
// logged and shown. True when the table was replaced.
bool SaveConsumptionList(Workspace& ws);

// The save of SaveConsumptionList in its steps, for a caller that hands the
// rows over while it still reads them (the command-line import, which has
// nothing to ask: the month is written while the file is read).
//
// | step    | does                                                               |
// |---------|--------------------------------------------------------------------|
// | Begin   | the change with its snapshot, the table and the mark of ambiguous  |
// |         | rows emptied; false when the change could not begin                |
// | Append  | the list's rows from `first` to before `end` (following the rows  |
// |         | appended before), written once kRowsPerAppend have come (one COPY |
// |         | on a server), at WriteAll (before the list's rows move) or at     |
// |         | Finish; nothing after a failure                                    |
// | Finish  | the table's rows counted against the list's, committed, logged and |
// |         | the main window's created handler run, as SaveConsumptionList;     |
// |         | the first failure (Begin's too) logged and shown; true when saved  |
// | Abandon | rolled back, the snapshot dropped, nothing said                    |
//
// A save neither finished nor abandoned is rolled back when it goes.
class ConsumptionSave : public SaveWhileReading {
public:
    explicit ConsumptionSave(Workspace& ws);
    bool Begin() override;
    void Append(int64_t first, int64_t end) override;
    void WriteAll() override;
    bool Finish() override;
    void Abandon() override;

private:
    static constexpr int64_t kRowsPerAppend = 65536;

    Workspace& ws_;
    GuardedChange change_;
    int64_t pendingFirst_ = 0;   // the rows handed over and not yet written
    int64_t pendingEnd_ = 0;
    bool begun_ = false;
    bool ok_ = false;
    bool abandoned_ = false;
    StoreError failure_;
};

// Duplicate marking ("验证重复"): flags exactly the rows whose number occurs
// more than once, then refreshes the list. True on success.
bool MarkDuplicates(Workspace& ws);

// A/B matching ("校验核对"): 1 = by number, 2 = by name, 3 = by name and
// department, anything else = no choice (fails). The statement fills the
// rows; in the same transaction the rows whose key several register entries
// share are marked (ambiguous_match.h). On success logs "消费记录已纠正请检查",
// calls closeDialog and refreshes the list, then logs "已匹配N条，未匹配M条"
// (N: the rows the statement filled, M: the other rows of the table) and,
// when K > 0 rows are marked, AmbiguousMatchText; returns true. On failure
// logs "更新语句有问题", changes nothing and returns false.
bool RunMatch(Workspace& ws, int choice, const std::function<void()>& closeDialog = {});
// The match statement of a choice (empty for no choice).
std::string MatchStatement(int choice);

// "汇总": the check summed up (check_summary.h) into out. A table that cannot
// be read is reported ("无法汇总消费记录：<reason>", quietly without a
// database) and gives false.
bool SummarizeConsumptionCheck(Workspace& ws, CheckSummary& out);

}  // namespace vornicle
