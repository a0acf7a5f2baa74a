#pragma once
// A report list: titled text columns and rows of UTF-8 text cells, kept
// compactly (one encoded block per row in a chunked arena, no object per
// cell), and shown by a view through the Qt item model it also is.
#include <QAbstractTableModel>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle {

struct ListColumn {
    std::string title;
    int width = 50;
};

// Rows encoded as a list keeps them, apart from any list: another thread can
// fill one while a list fills, and the list then takes its rows whole
// (ReportList::appendRows), without encoding or copying them again.
class EncodedRows {
public:
    explicit EncodedRows(int columns) : columns_(columns) {}
    int64_t size() const { return static_cast<int64_t>(rows_.size()); }
    // Cells beyond the column count are not kept, missing ones are empty.
    void append(std::span<const std::string_view> cells) { rows_.push_back(encode(cells)); }
    // Every cell of a row (none for a row out of range).
    void rowCells(int64_t row, std::vector<std::string_view>& out) const;
    void reserve(int64_t rows)
    {
        if (rows > 0)
            rows_.reserve(static_cast<size_t>(rows));
    }

private:
    friend class ReportList;
    friend class ListRewrite;
    // Stores the encoded block of a row and returns it.
    const char* encode(std::span<const std::string_view> cells);
    char* store(size_t bytes);
    void clear();

    // A chunk's memory: straight from the system, which takes it back when
    // the chunk goes, in large pages where the system gives them on request
    // (a month's list is some hundred MB, touched once page by page as it
    // fills).
    struct ChunkFree {
        size_t bytes = 0;
        void operator()(char* chunk) const;
    };
    using Chunk = std::unique_ptr<char[], ChunkFree>;
    static Chunk newChunk(size_t bytes);

    int columns_;
    std::vector<const char*> rows_;  // encoded row blocks
    std::vector<Chunk> chunks_;
    size_t chunkUsed_ = 0;
    size_t chunkSize_ = 0;
    size_t totalBytes_ = 0;  // bytes stored, live or not
};

class ReportList : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReportList(std::vector<ListColumn> columns, QObject* parent = nullptr);
    ~ReportList() override;

    // Columns.
    int columnCount() const { return static_cast<int>(columns_.size()); }
    const std::string& columnTitle(int column) const { return columns_.at(static_cast<size_t>(column)).title; }
    int columnWidth(int column) const { return columns_.at(static_cast<size_t>(column)).width; }

    // Rows.
    int64_t rowCount() const { return storage_.size(); }
    void clear();
    // Appends an empty row; returns its index.
    int64_t appendRow();
    // Appends a row; cells beyond the column count are not kept, missing ones are empty.
    int64_t appendRow(std::span<const std::string_view> cells);
    int64_t appendRow(const std::vector<std::string>& cells);
    // Appends many rows with one announcement (for rows arriving in batches).
    template <typename Rows>
    void appendRows(const Rows& rows)
    {
        if (rows.empty())
            return;
        const int64_t first = rowCount();
        if (batchDepth_ == 0)
            beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(first + rows.size() - 1));
        ++batchDepth_;
        std::vector<std::string_view> views;
        for (const auto& row : rows) {
            views.assign(row.begin(), row.end());
            appendRow(views);
        }
        --batchDepth_;
        if (batchDepth_ == 0)
            endInsertRows();
    }
    // Appends rows encoded apart (for this list's column count), with one
    // announcement; `rows` is left empty.
    void appendRows(EncodedRows&& rows);
    void setCell(int64_t row, int column, std::string_view text);
    // The cell's text; empty for a row or column out of range.
    std::string_view cell(int64_t row, int column) const;
    // Every cell of a row at once (columnCount() texts; none for a row out
    // of range), for loops over whole rows.
    void rowCells(int64_t row, std::vector<std::string_view>& out) const;
    void removeRow(int64_t row);
    void reserveRows(int64_t rows);
    // Bytes held by the cell storage (for memory checks).
    size_t storageBytes() const;
    // A number that changes with every change of the rows or their cells,
    // for telling whether the list still holds what it was filled with.
    uint64_t generation() const { return generation_; }

    // Inside a batch, changes are not announced row by row; the end of the
    // outermost batch resets the model once.
    void beginBatch();
    void endBatch();

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    friend class ListRewrite;
    void compactIfWasteful();

    std::vector<ListColumn> columns_;
    EncodedRows storage_;
    size_t wastedBytes_ = 0;  // bytes of blocks no row uses any more
    int batchDepth_ = 0;
    uint64_t generation_ = 0;
};

// Rewrites a list's rows in order, each with some of its cells replaced,
// for reading a few columns of a list again without the rest: replace()
// gives row next() its new cells from a column on. Each row is stored anew
// as it is rewritten, and the old storage goes back to the system as soon
// as no row still to come lies in it, so that the list holds little more
// than one copy of itself meanwhile. Rows not reached when the rewrite goes
// keep their cells. The list announces one model reset for the whole (none
// inside a batch).
//
//   ListRewrite rewrite(list);
//   while (rewrite.next() < list.rowCount() && source.row(cells))
//       rewrite.replace(7, cells);
class ListRewrite {
public:
    explicit ListRewrite(ReportList& list);
    ~ListRewrite();
    ListRewrite(const ListRewrite&) = delete;
    ListRewrite& operator=(const ListRewrite&) = delete;

    // The row replace() rewrites; the list's row count once all are done.
    int64_t next() const { return next_; }
    // Row next() := its cells with those from firstColumn on replaced by
    // `cells` (cells past the last column are left out); nothing once all
    // rows are done.
    void replace(int firstColumn, std::span<const std::string_view> cells);

private:
    void freeChunksUpTo(int64_t row);

    ReportList& list_;
    std::vector<EncodedRows::Chunk> old_;   // the storage before the rewrite
    std::vector<int64_t> lastRow_;          // per old chunk: the last row lying in it (-1: none)
    std::vector<size_t> byLastRow_;         // old chunks in the order they come free
    size_t freed_ = 0;                      // of byLastRow_
    size_t oldBytes_ = 0;                   // the old storage's bytes, live or not
    size_t rewrittenOldBytes_ = 0;          // the old blocks of the rows rewritten
    int64_t next_ = 0;
    std::vector<std::string_view> cells_;
};

// Keeps a list in batch mode for the life of a scope.
class ListBatch {
public:
    explicit ListBatch(ReportList& list) : list_(list) { list_.beginBatch(); }
    ~ListBatch() { list_.endBatch(); }
    ListBatch(const ListBatch&) = delete;
    ListBatch& operator=(const ListBatch&) = delete;

private:
    ReportList& list_;
};

// The two lists of the main window.
std::vector<ListColumn> ConsumptionListColumns();  // 超级列表框1, 11 columns
std::vector<ListColumn> PersonnelListColumns();    // 超级列表框2, 4 columns

}  // namespace vornicle
