/*
 * Stores the rows of a ReportList as encoded blocks in large memory-mapped chunks and serves them
 * as a Qt table model. Each block holds one varint length per column followed by the cells' bytes
 * back to back, and rows_ holds one block pointer per row. A block is never edited in place:
 * setCell and ListRewrite encode a new block, and the old bytes count toward wastedBytes_ until
 * compactIfWasteful re-encodes every row into fresh chunks. Changes bump generation_ and emit the
 * model's row and data signals, except inside a beginBatch/endBatch pair, whose outermost end
 * issues one model reset. ListRewrite rewrites rows in order and frees each old chunk once its
 * last row is rewritten.
 */
#include "lists/report_list.h"

#include "base/platform.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

namespace vornicle {

namespace {

// Two of the large pages of x86-64 and ARM64 Linux.
constexpr size_t kChunkBytes = size_t(4) << 20;

// Seven bits per byte: 127 needs 1 byte, while 128 and 300 need 2.
size_t varintSize(size_t v)
{
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Low seven bits first, with the high bit set on every byte but the last; 300 is written as 0xAC
// 0x02.
char* putVarint(char* p, size_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

// No bound check: it stops at the first byte without the high bit, so it relies on data written by
// putVarint.
const char* getVarint(const char* p, size_t& v)
{
    v = 0;
    int shift = 0;
    for (;;) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= static_cast<size_t>(b & 0x7f) << shift;
        if (!(b & 0x80))
            return p;
        shift += 7;
    }
}

// Splits an encoded row into its cells.
void decodeRow(const char* block, int columns, std::vector<std::string_view>& out)
{
    // Two passes because all lengths come before the text. Up to 64 lengths stay on the stack. The
    // views point into the block and stay valid only while its chunk is mapped.
    out.clear();
    size_t lengths[64];
    std::vector<size_t> many;
    size_t* len = lengths;
    if (columns > 64) {
        many.resize(static_cast<size_t>(columns));
        len = many.data();
    }
    const char* p = block;
    for (int c = 0; c < columns; ++c)
        p = getVarint(p, len[c]);
    for (int c = 0; c < columns; ++c) {
        out.emplace_back(p, len[c]);
        p += len[c];
    }
}

// Length bytes plus text bytes; cells "ab" and "" take 1 + 1 + 2 = 4 bytes.
size_t encodedSize(const char* block, int columns)
{
    const char* p = block;
    size_t body = 0;
    for (int c = 0; c < columns; ++c) {
        size_t v;
        p = getVarint(p, v);
        body += v;
    }
    return static_cast<size_t>(p - block) + body;
}

}  // namespace

ReportList::ReportList(std::vector<ListColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)), storage_(static_cast<int>(columns_.size()))
{
}

ReportList::~ReportList() = default;

// The deleter carries the mapping's size because unmapping needs it.
void EncodedRows::ChunkFree::operator()(char* chunk) const { base::UnmapMemory(chunk, bytes); }

EncodedRows::Chunk EncodedRows::newChunk(size_t bytes)
{
    char* memory = static_cast<char*>(base::MapMemory(bytes));
    if (memory == nullptr)
        throw std::bad_alloc();
    return Chunk(memory, ChunkFree{bytes});
}

// A bump allocator. A request that does not fit the last chunk starts a new one and leaves the
// rest of the old one unused; a block over 4 MiB gets a chunk of exactly its own size, recorded in
// chunkSize_.
char* EncodedRows::store(size_t bytes)
{
    if (chunks_.empty() || chunkUsed_ + bytes > chunkSize_) {
        const size_t size = std::max(kChunkBytes, bytes);
        chunks_.push_back(newChunk(size));
        chunkSize_ = size;
        chunkUsed_ = 0;
    }
    char* p = chunks_.back().get() + chunkUsed_;
    chunkUsed_ += bytes;
    totalBytes_ += bytes;
    return p;
}

// Columns beyond the given cells are encoded as empty, and extra cells are dropped. With 3 columns
// and cells {"ab"}, the lengths are 2, 0, 0 and the block takes 1 + 1 + 1 + 2 = 5 bytes. A list
// with no columns still takes 1 byte per row, so each row gets its own address.
const char* EncodedRows::encode(std::span<const std::string_view> cells)
{
    const int cols = columns_;
    size_t bytes = 0;
    for (int c = 0; c < cols; ++c) {
        const size_t n = c < static_cast<int>(cells.size()) ? cells[static_cast<size_t>(c)].size() : 0;
        bytes += varintSize(n) + n;
    }
    char* block = store(bytes == 0 ? 1 : bytes);
    char* p = block;
    for (int c = 0; c < cols; ++c) {
        const size_t n = c < static_cast<int>(cells.size()) ? cells[static_cast<size_t>(c)].size() : 0;
        p = putVarint(p, n);
    }
    for (int c = 0; c < cols && c < static_cast<int>(cells.size()); ++c) {
        const auto& s = cells[static_cast<size_t>(c)];
        if (!s.empty())
            std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    return block;
}

void EncodedRows::rowCells(int64_t row, std::vector<std::string_view>& out) const
{
    if (row < 0 || row >= size()) {
        out.clear();
        return;
    }
    decodeRow(rows_[static_cast<size_t>(row)], columns_, out);
}

void EncodedRows::clear()
{
    // shrink_to_fit releases the pointer array as well; clearing chunks_ unmaps every chunk
    // through its deleter.
    rows_.clear();
    rows_.shrink_to_fit();
    chunks_.clear();
    chunkUsed_ = chunkSize_ = totalBytes_ = 0;
}

void ReportList::clear()
{
    if (batchDepth_ == 0)
        beginResetModel();
    storage_.clear();
    // All chunks are gone, so no waste is left to count.
    wastedBytes_ = 0;
    ++generation_;
    if (batchDepth_ == 0)
        endResetModel();
}

int64_t ReportList::appendRow()
{
    // Appends a row whose cells are all empty.
    return appendRow(std::span<const std::string_view>());
}

int64_t ReportList::appendRow(const std::vector<std::string>& cells)
{
    std::vector<std::string_view> views(cells.begin(), cells.end());
    return appendRow(views);
}

int64_t ReportList::appendRow(std::span<const std::string_view> cells)
{
    // Returns the new row's index. Inside a batch no insert signals are sent, since endBatch
    // resets the model.
    const int64_t row = rowCount();
    if (batchDepth_ == 0)
        beginInsertRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
    storage_.append(cells);
    ++generation_;
    if (batchDepth_ == 0)
        endInsertRows();
    return row;
}

void ReportList::appendRows(EncodedRows&& rows)
{
    if (rows.rows_.empty()) {
        rows.clear();
        return;
    }
    const int64_t first = rowCount();
    const auto last = first + rows.size() - 1;
    if (batchDepth_ == 0)
        beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
    // The blocks keep their addresses: only the pointers are copied, and the chunks that hold them
    // move into this list.
    storage_.rows_.insert(storage_.rows_.end(), rows.rows_.begin(), rows.rows_.end());
    // The blocks stay where they are: their chunks join this list's. The
    // free end of this list's last chunk is left unused; new rows go to the
    // last chunk taken.
    std::move(rows.chunks_.begin(), rows.chunks_.end(), std::back_inserter(storage_.chunks_));
    // These describe the last chunk just moved in, which is now this list's last chunk, so the
    // next store continues filling it.
    storage_.chunkUsed_ = rows.chunkUsed_;
    storage_.chunkSize_ = rows.chunkSize_;
    storage_.totalBytes_ += rows.totalBytes_;
    // The moved-from chunk pointers are null; clearing them and resetting the counters leaves the
    // argument empty and usable.
    rows.chunks_.clear();
    rows.clear();
    ++generation_;
    if (batchDepth_ == 0)
        endInsertRows();
}

void ReportList::setCell(int64_t row, int column, std::string_view text)
{
    // Out-of-range positions and unchanged text are ignored, with no signal and no new block.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return;
    std::vector<std::string_view> cells;
    decodeRow(storage_.rows_[static_cast<size_t>(row)], columnCount(), cells);
    if (cells[static_cast<size_t>(column)] == text)
        return;
    // The text may point into the block being replaced: copy first.
    const std::string copy(text);
    cells[static_cast<size_t>(column)] = copy;
    // The whole old block becomes waste, since the row is re-encoded in full.
    wastedBytes_ += encodedSize(storage_.rows_[static_cast<size_t>(row)], columnCount());
    storage_.rows_[static_cast<size_t>(row)] = storage_.encode(cells);
    ++generation_;
    if (batchDepth_ == 0) {
        const QModelIndex i = index(static_cast<int>(row), column);
        emit dataChanged(i, i);
    }
    compactIfWasteful();
}

// All lengths are read even past the column, because the text starts after the last length.
// Lengths 2, 3, 1 and column 2 give skip 5 and length 1.
std::string_view ReportList::cell(int64_t row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    const char* p = storage_.rows_[static_cast<size_t>(row)];
    size_t skip = 0;
    size_t len = 0;
    for (int c = 0; c < columnCount(); ++c) {
        size_t v;
        p = getVarint(p, v);
        if (c < column)
            skip += v;
        else if (c == column)
            len = v;
    }
    return std::string_view(p + skip, len);
}

void ReportList::rowCells(int64_t row, std::vector<std::string_view>& out) const
{
    storage_.rowCells(row, out);
}

void ReportList::removeRow(int64_t row)
{
    if (row < 0 || row >= rowCount())
        return;
    if (batchDepth_ == 0)
        beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
    // The pointer is erased, but the block's bytes stay in their chunk and count as waste until
    // compaction.
    wastedBytes_ += encodedSize(storage_.rows_[static_cast<size_t>(row)], columnCount());
    storage_.rows_.erase(storage_.rows_.begin() + row);
    ++generation_;
    if (batchDepth_ == 0)
        endRemoveRows();
    compactIfWasteful();
}

void ReportList::reserveRows(int64_t rows)
{
    storage_.reserve(rows);
}

size_t ReportList::storageBytes() const
{
    // Counts every chunk as kChunkBytes, plus the pointer array's capacity.
    return storage_.chunks_.size() * kChunkBytes + storage_.rows_.capacity() * sizeof(const char*);
}

void ReportList::compactIfWasteful()
{
    const size_t waste = wastedBytes_;
    // totalBytes_ includes waste, so the live bytes are totalBytes_ minus waste. Compaction runs
    // only when waste reaches 64 MiB and also reaches the live bytes: with 200 MiB in total, a
    // waste of 80 MiB is skipped (80 < 120), and a waste of 100 MiB compacts.
    if (waste < (size_t(64) << 20) || waste < storage_.totalBytes_ - waste)
        return;
    // The old chunks stay mapped in `old` until the loop ends, because the decoded views point
    // into them while encode copies into new chunks.
    std::vector<EncodedRows::Chunk> old;
    old.swap(storage_.chunks_);
    storage_.chunkUsed_ = storage_.chunkSize_ = storage_.totalBytes_ = wastedBytes_ = 0;
    std::vector<std::string_view> cells;
    for (auto& block : storage_.rows_) {
        decodeRow(block, columnCount(), cells);
        block = storage_.encode(cells);
    }
}

void ReportList::beginBatch()
{
    // Nested batches: only the outermost begin and end reset the model.
    if (batchDepth_++ == 0)
        beginResetModel();
}

void ReportList::endBatch()
{
    // An endBatch without a matching beginBatch is ignored.
    if (batchDepth_ > 0 && --batchDepth_ == 0)
        endResetModel();
}

int ReportList::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // Capped at INT32_MAX because Qt counts rows as int.
    return static_cast<int>(std::min<int64_t>(rowCount(), INT32_MAX));
}

int ReportList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnCount();
}

QVariant ReportList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const std::string_view s = cell(index.row(), index.column());
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QVariant ReportList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromStdString(columnTitle(section));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

std::vector<ListColumn> ConsumptionListColumns()
{
    return {{"消费日期", 70}, {"时间", 54}, {"编号", 50}, {"姓名", 80}, {"部门", 200}, {"金额", 50},
            {"类别", 50},     {"编号2", 50}, {"姓名2", 70}, {"部门2", 150}, {"重复", 40}};
}

std::vector<ListColumn> PersonnelListColumns()
{
    return {{"编号", 100}, {"姓名", 50}, {"部门", 250}, {"卡类别", 50}};
}

// Every chunk moves to old_, so rewritten rows go to new chunks while the unrewritten rows still
// point into old_. Chunks are sorted by address and each row is found by binary search; std::less
// gives a total order on pointers from separate mappings. A chunk that holds no row keeps the last
// row -1 and is freed at once by freeChunksUpTo(-1). byLastRow_ orders chunks by their last row,
// so freeing only advances freed_.
ListRewrite::ListRewrite(ReportList& list) : list_(list)
{
    list_.beginBatch();
    EncodedRows& s = list_.storage_;
    old_ = std::move(s.chunks_);
    s.chunks_.clear();
    s.chunkUsed_ = s.chunkSize_ = 0;
    oldBytes_ = s.totalBytes_;
    s.totalBytes_ = 0;
    // The chunk each row lies in, and so the last row of each chunk: a chunk
    // goes once that row is rewritten.
    std::vector<size_t> byAddress(old_.size());
    for (size_t i = 0; i < byAddress.size(); ++i)
        byAddress[i] = i;
    std::sort(byAddress.begin(), byAddress.end(),
              [this](size_t a, size_t b) { return std::less<const char*>()(old_[a].get(), old_[b].get()); });
    lastRow_.assign(old_.size(), -1);
    for (size_t r = 0; r < s.rows_.size(); ++r) {
        const char* block = s.rows_[r];
        auto after = std::upper_bound(byAddress.begin(), byAddress.end(), block, [this](const char* p, size_t i) {
            return std::less<const char*>()(p, old_[i].get());
        });
        if (after == byAddress.begin())
            continue;
        const size_t i = *(after - 1);
        // The block must lie inside the chunk, whose size comes from its deleter.
        if (std::less<const char*>()(block, old_[i].get() + old_[i].get_deleter().bytes))
            lastRow_[i] = static_cast<int64_t>(r);
    }
    byLastRow_ = byAddress;
    std::sort(byLastRow_.begin(), byLastRow_.end(), [this](size_t a, size_t b) { return lastRow_[a] < lastRow_[b]; });
    freeChunksUpTo(-1);
}

ListRewrite::~ListRewrite()
{
    EncodedRows& s = list_.storage_;
    // When the rewrite stopped early, the remaining old chunks go ahead of the new ones, so the
    // last chunk, where store continues, is still a new one. When every old chunk was freed, every
    // live block is new and no waste is left.
    if (freed_ < old_.size()) {
        // Rows not reached still lie in some old chunks: those stay, ahead
        // of the new ones (new rows go to the last chunk), and the rewritten
        // rows' old blocks count as waste.
        std::vector<EncodedRows::Chunk> kept;
        for (EncodedRows::Chunk& chunk : old_)
            if (chunk)
                kept.push_back(std::move(chunk));
        s.chunks_.insert(s.chunks_.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        s.totalBytes_ += oldBytes_;
        list_.wastedBytes_ += rewrittenOldBytes_;
    } else {
        list_.wastedBytes_ = 0;
    }
    ++list_.generation_;
    list_.endBatch();
}

void ListRewrite::replace(int firstColumn, std::span<const std::string_view> cells)
{
    EncodedRows& s = list_.storage_;
    // Rows are rewritten strictly in order, one per call; calls past the last row do nothing.
    if (next_ >= static_cast<int64_t>(s.rows_.size()))
        return;
    const int columns = list_.columnCount();
    const char*& block = s.rows_[static_cast<size_t>(next_)];
    rewrittenOldBytes_ += encodedSize(block, columns);
    // The old block is decoded before encoding, and its chunk is freed only after encode, because
    // cells_ holds views into it.
    decodeRow(block, columns, cells_);
    // Cells land from firstColumn on; cells outside the columns are dropped, and the row's other
    // cells keep their old text.
    for (size_t i = 0; i < cells.size(); ++i) {
        const int column = firstColumn + static_cast<int>(i);
        if (column >= 0 && column < columns)
            cells_[static_cast<size_t>(column)] = cells[i];
    }
    block = s.encode(cells_);
    freeChunksUpTo(next_);
    ++next_;
}

void ListRewrite::freeChunksUpTo(int64_t row)
{
    // Frees, in order of last row, every old chunk whose rows are all at or before `row`.
    for (; freed_ < byLastRow_.size() && lastRow_[byLastRow_[freed_]] <= row; ++freed_)
        old_[byLastRow_[freed_]].reset();
}

}  // namespace vornicle
