#pragma once
// Moving rows between a report list and the record set, the way both pages
// do: filling a list from a table or a query, and appending a list to a
// table. Field names are resolved to result columns once per fill and cells
// are read without copies; loops report their progress now and then.
//
// | routine                | reads / writes                                   | false when                      |
// |------------------------|--------------------------------------------------|---------------------------------|
// | FillListFromOpenTable  | RecordCount once, then that many rows with       | the table cannot be counted or  |
// |                        | MoveNext (the refreshes); record set left open   | a row cannot be read            |
// | FillListFromOpenResult | MoveFirst, then rows until AtEnd (the views and  | a row cannot be read, or the    |
// |                        | the search); record set closed afterwards        | result ends in an error         |
// | AppendListRows         | AppendRecords: as AddNew per row, list column    | the first refusal (the caller's |
// |                        | j-1 into field ordinal j, Update after the last; | transaction then rolls back)    |
// |                        | the list's rows from `first` to before `end`     |                                 |
// |                        | (-1: its last row)                               |                                 |
//
// The fills empty the list first. After a failed fill the list holds the rows
// before the failure; the caller must not show it as the table.
#include <cstdint>
#include <span>

namespace vornicle {

class RecordStore;
class ReportList;
class WindowFeedback;

// A field the result lacks reads as an empty cell.
bool FillListFromOpenTable(RecordStore& store, ReportList& list, std::span<const char* const> fields,
                           WindowFeedback& ui);
bool FillListFromOpenResult(RecordStore& store, ReportList& list, std::span<const char* const> fields,
                            WindowFeedback& ui);
bool AppendListRows(RecordStore& store, const ReportList& list, WindowFeedback& ui, int64_t first = 0,
                    int64_t end = -1);

}  // namespace vornicle
