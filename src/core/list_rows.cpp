#include "core/list_rows.h"

#include "core/loop_progress.h"
#include "lists/report_list.h"
#include "store/record_store.h"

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

// The cells of the current record; false when a field of the result cannot
// be read (a damaged page, a record gone).
bool readRow(RecordStore& store, const std::vector<int>& columns, std::vector<std::string_view>& cells)
{
    return store.ReadFieldsAt(columns, cells);
}

}  // namespace

bool FillListFromOpenTable(RecordStore& store, ReportList& list, std::span<const char* const> fields,
                           WindowFeedback& ui)
{
    ListBatch batch(list);
    list.clear();
    const int64_t n = store.RecordCount();
    if (n < 0)
        return false;
    list.reserveRows(n);
    LoopProgress progress(ui, n);
    const std::vector<int> columns = fieldColumns(store, fields);
    std::vector<std::string_view> cells(fields.size());
    for (int64_t i = 1; i <= n; ++i) {
        if (!readRow(store, columns, cells))
            return false;
        list.appendRow(std::span<const std::string_view>(cells));
        store.MoveNext();
        progress.step();
    }
    return true;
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
            ok = readRow(store, columns, cells);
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

bool AppendListRows(RecordStore& store, const ReportList& list, WindowFeedback& ui)
{
    const int64_t n = list.rowCount();
    LoopProgress progress(ui, n);
    // List column j-1 into field ordinal j; the column count read again for
    // every row.
    return store.AppendRecords(n, 1, [&list, &progress](int64_t row, std::vector<std::string_view>& cells) {
        list.rowCells(row, cells);
        progress.step();
    });
}

}  // namespace vornicle
