#include "core/list_rows.h"

#include "core/loop_progress.h"
#include "lists/report_list.h"
#include "store/record_store.h"

#include <atomic>
#include <string_view>
#include <vector>

namespace vornicle {

namespace {

std::vector<int> fieldColumns(RecordStore& store, std::span<const char* const> fields)
{
    std::vector<int> columns(fields.size());
    for (size_t c = 0; c < fields.size(); ++c)
        columns[c] = store.FieldIndex(fields[c]);
    return columns;
}

}  // namespace

bool FillListFromOpenTable(RecordStore& store, ReportList& list, std::span<const char* const> fields,
                           WindowFeedback& ui)
{
    ListBatch batch(list);
    list.clear();
    // Where counting would read the table once more (a server), the rows
    // are read without knowing their number first.
    const int64_t n = store.CountWithoutReading();
    if (n >= 0)
        list.reserveRows(n);
    LoopProgress progress(ui, n);
    const std::vector<int> columns = fieldColumns(store, fields);
    // The later part of a large table may arrive on a second thread: its
    // rows are kept apart and follow the first part's at the end.
    EncodedRows later(list.columnCount());
    std::atomic<int64_t> laterRows{0};
    const bool ok = store.ReadToEnd(columns, [&](int part, std::span<const std::string_view> cells) {
        if (part == 0) {
            list.appendRow(cells);
            progress.stepTo(list.rowCount() + laterRows.load(std::memory_order_relaxed));
        } else {
            later.append(cells);
            laterRows.store(later.size(), std::memory_order_relaxed);
        }
    });
    list.appendRows(std::move(later));
    return ok;
}

bool FillListFromOpenResult(RecordStore& store, ReportList& list, std::span<const char* const> fields,
                            WindowFeedback& ui)
{
    bool ok = true;
    {
        ListBatch batch(list);
        list.clear();
        store.MoveFirst();
        LoopProgress progress(ui, -1);   // counting a view would run its query twice
        const std::vector<int> columns = fieldColumns(store, fields);
        std::vector<std::string_view> cells(fields.size());
        while (ok && !store.AtEnd()) {
            ok = store.ReadFieldsAt(columns, cells);   // false: a damaged page, a record gone
            if (ok) {
                list.appendRow(std::span<const std::string_view>(cells));
                ok = store.MoveNext();
            }
            progress.step();
        }
    }
    store.Close();
    return ok;
}

bool AppendListRows(RecordStore& store, const ReportList& list, WindowFeedback& ui, int64_t first, int64_t end)
{
    const int64_t n = (end < 0 ? list.rowCount() : end) - first;
    LoopProgress progress(ui, n);
    // List column j-1 into field ordinal j; the column count read again for
    // every row.
    return store.AppendRecords(n, 1, [&list, &progress, first](int64_t row, std::vector<std::string_view>& cells) {
        list.rowCells(first + row, cells);
        progress.step();
    });
}

}  // namespace vornicle
