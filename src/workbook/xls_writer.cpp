#include "workbook/xls_writer.h"

#include "base/utf.h"
#include "workbook/biff.h"
#include "workbook/cfb_writer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace vornicle::workbook {

namespace {

// Palette indexes of the default palette.
constexpr uint16_t kSystemForeground = 64;
constexpr uint16_t kSystemBackground = 65;

constexpr uint16_t kFormatText = 49;  // built-in "@"

// Cell XF indexes: 0-14 are style XFs, 15 the default cell XF.
constexpr uint16_t kDefaultXf = 15;
constexpr uint16_t kHeaderXf = 16;
constexpr uint16_t kBodyXf = 17;

// Font indexes (index 4 does not exist in BIFF).
constexpr uint16_t kBodyFont = 0;
constexpr uint16_t kHeaderFont = 5;

// Rows per row block (ROW records, their cells, one DBCELL).
constexpr int64_t kRowsPerBlock = 32;

// The palette index of the standard colour nearest to `rgb` (0xRRGGBB).
uint16_t paletteIndex(uint32_t rgb)
{
    static constexpr uint32_t kStandard[] = {
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  // 8..15
        0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,  // 16..23
    };
    auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    size_t best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < std::size(kStandard); ++i) {
        long d = 0;
        for (int shift : {0, 8, 16}) {
            const long x = channel(kStandard[i], shift) - channel(rgb, shift);
            d += x * x;
        }
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return static_cast<uint16_t>(8 + best);
}

// A column width as COLINFO stores it (sheet_writer.h).
constexpr uint16_t storedColumnWidth(double characters)
{
    return static_cast<uint16_t>(StoredWidthUnits(characters));
}
constexpr uint16_t kDefaultStoredWidth = storedColumnWidth(kDefaultColumnWidth);
static_assert(storedColumnWidth(18) == 4790 && kDefaultStoredWidth == 2340);

// Record data being built, and the stream the records go to.
class Bytes {
public:
    std::string data;
    size_t size() const { return data.size(); }
    void u8(uint8_t v) { data.push_back(static_cast<char>(v)); }
    void u16(uint16_t v) { biff::AppendU16Le(data, v); }
    void u32(uint32_t v) { biff::AppendU32Le(data, v); }
    void patch32(size_t at, uint32_t v) { biff::PutU32Le(data, at, v); }
    void append(const Bytes& b) { data += b.data; }
    // One record; data of at most biff::kMaxRecordData bytes.
    void record(uint16_t type, const Bytes& body)
    {
        u16(type);
        u16(static_cast<uint16_t>(body.size()));
        data += body.data;
    }
};

bool allLatin1(const std::u16string& s)
{
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 0xFF; });
}

// The shared string table, written as SST plus CONTINUE records that never
// exceed the record limit: a string's character count and flags stay in one
// record, and a string that runs over continues in the next record after a
// new flags byte, never between the two units of a surrogate pair. Also
// collects the EXTSST buckets.
class SstBuilder {
public:
    // Index of the string, adding it when new.
    uint32_t add(std::string_view utf8)
    {
        ++total_;
        auto it = index_.find(std::string(utf8));
        if (it != index_.end())
            return it->second;
        const auto id = static_cast<uint32_t>(strings_.size());
        index_.emplace(std::string(utf8), id);
        strings_.emplace_back(utf8);
        return id;
    }

    // Appends the SST, its CONTINUE records and EXTSST to `out`, whose size is
    // the stream offset where they start.
    void write(Bytes& out) const
    {
        const size_t unique = strings_.size();
        const size_t perBucket = unique > 1024 ? (unique + 127) / 128 : 8;

        Bytes record;  // data of the record being filled
        uint16_t type = biff::kSst;
        size_t recordStart = out.size();  // stream offset of the current record's header
        auto flush = [&]() {
            out.record(type, record);
            record.data.clear();
            type = biff::kContinue;
            recordStart = out.size();
        };
        record.u32(total_);
        record.u32(static_cast<uint32_t>(unique));

        Bytes ext;
        ext.u16(static_cast<uint16_t>(perBucket));
        std::u16string text;
        for (size_t k = 0; k < unique; ++k) {
            base::Utf8ToUtf16(strings_[k], text);
            const bool wide = !allLatin1(text);
            const size_t charBytes = wide ? 2 : 1;
            // The header and the first character (both units of a pair) must
            // fit in this record.
            const size_t firstUnits = wide && !text.empty() && base::IsHighSurrogate(text[0]) ? 2 : 1;
            if (record.size() + 3 + firstUnits * charBytes > biff::kMaxRecordData)
                flush();
            if (k % perBucket == 0) {
                const size_t offsetInRecord = 4 + record.size();
                ext.u32(static_cast<uint32_t>(recordStart + offsetInRecord));
                ext.u16(static_cast<uint16_t>(offsetInRecord));
                ext.u16(0);
            }
            record.u16(static_cast<uint16_t>(text.size()));
            record.u8(wide ? 1 : 0);
            size_t done = 0;
            while (done < text.size()) {
                size_t n = std::min((biff::kMaxRecordData - record.size()) / charBytes, text.size() - done);
                // The two units of a surrogate pair stay in one record: a
                // reader joins a pair within a record.
                if (wide && n > 0 && done + n < text.size() && base::IsHighSurrogate(text[done + n - 1]))
                    --n;
                if (n == 0) {
                    flush();
                    record.u8(wide ? 1 : 0);
                    continue;
                }
                for (size_t c = 0; c < n; ++c) {
                    const char16_t ch = text[done + c];
                    if (wide)
                        record.u16(static_cast<uint16_t>(ch));
                    else
                        record.u8(static_cast<uint8_t>(ch));
                }
                done += n;
            }
        }
        flush();
        out.record(biff::kExtSst, ext);
    }

private:
    std::vector<std::string> strings_;
    std::unordered_map<std::string, uint32_t> index_;
    uint32_t total_ = 0;
};

// --- Workbook globals, one function per record ---

Bytes bofRecord(uint16_t kind)
{
    Bytes b;
    b.u16(biff::kVersionBiff8);
    b.u16(kind);
    b.u16(0x0DBB);  // build
    b.u16(0x07CC);  // year
    b.u32(0x00000000);
    b.u32(0x00000006);  // lowest BIFF version that reads the file
    return b;
}

Bytes codepageRecord()
{
    Bytes b;
    b.u16(1200);  // UTF-16
    return b;
}

Bytes window1Record()
{
    Bytes b;
    b.u16(0);
    b.u16(0);
    b.u16(0x4000);
    b.u16(0x2000);
    b.u16(0x0038);  // horizontal and vertical scroll bars, sheet tabs
    b.u16(0);
    b.u16(0);
    b.u16(1);
    b.u16(600);
    return b;
}

Bytes date1904Record()
{
    Bytes b;
    b.u16(0);  // the 1900 date system
    return b;
}

Bytes fontRecord(const SheetFormat& format, uint16_t colour)
{
    std::u16string name;
    base::Utf8ToUtf16(format.fontName, name);
    Bytes b;
    b.u16(static_cast<uint16_t>(format.fontSize * 20));
    b.u16(0);  // not italic, not struck out
    b.u16(colour);
    b.u16(400);  // normal weight
    b.u16(0);    // no super/subscript
    b.u8(0);     // no underline
    b.u8(0);     // family
    b.u8(134);   // GB2312 character set
    b.u8(0);
    b.u8(static_cast<uint8_t>(name.size()));
    b.u8(1);  // UTF-16
    for (char16_t c : name)
        b.u16(static_cast<uint16_t>(c));
    return b;
}

Bytes styleXfRecord()
{
    Bytes b;
    b.u16(0);       // font
    b.u16(0);       // format
    b.u16(0xFFF5);  // locked, style, no parent
    b.u8(0x20);     // bottom aligned
    b.u8(0);
    b.u8(0);
    b.u8(0);  // style: all attributes taken from here
    b.u32(0);
    b.u32(0);
    b.u16(static_cast<uint16_t>(kSystemForeground | (kSystemBackground << 7)));
    return b;
}

// A cell XF; `formatted` sets the alignment and the borders, `fill` (a palette
// index, 0 for none) a solid background.
Bytes cellXfRecord(uint16_t font, uint16_t format, bool formatted, uint16_t fill)
{
    Bytes b;
    b.u16(font);
    b.u16(format);
    b.u16(0x0001);  // locked, parent style XF 0
    if (!formatted) {
        b.u8(0x20);
        b.u8(0);
        b.u8(0);
        b.u8(0);
        b.u32(0);
        b.u32(0);
        b.u16(static_cast<uint16_t>(kSystemForeground | (kSystemBackground << 7)));
        return b;
    }
    const uint16_t black = paletteIndex(0x000000);
    b.u8(0x02 | (0x01 << 4));  // centred horizontally and vertically
    b.u8(0);                   // no rotation
    b.u8(0);                   // no indent
    b.u8(0xFC);                // number, font, alignment, border, fill, protection set here
    const uint32_t thin = 1;
    b.u32(thin | (thin << 4) | (thin << 8) | (thin << 12) | (uint32_t(black) << 16) | (uint32_t(black) << 23));
    b.u32(uint32_t(black) | (uint32_t(black) << 7) | (fill != 0 ? (1u << 26) : 0u));
    if (fill != 0)
        b.u16(static_cast<uint16_t>(fill | (kSystemBackground << 7)));
    else
        b.u16(static_cast<uint16_t>(kSystemForeground | (kSystemBackground << 7)));
    return b;
}

Bytes styleRecord()
{
    Bytes b;
    b.u16(0x8000);  // built-in style on XF 0
    b.u8(0);        // Normal
    b.u8(0xFF);
    return b;
}

// The sheet's BOUNDSHEET; its first 4 bytes (the sheet's stream offset) are
// patched once the globals are complete.
Bytes boundSheetRecord(std::string_view name)
{
    Bytes b;
    b.u32(0);
    b.u8(0);  // visible
    b.u8(0);  // worksheet
    b.u8(static_cast<uint8_t>(name.size()));
    b.u8(0);
    b.data += name;
    return b;
}

// --- Worksheet, one function per record ---

// INDEX: the row range and, per row block, where its DBCELL is (patched).
Bytes indexRecord(int64_t sheetRows, size_t blocks)
{
    Bytes b;
    b.u32(0);
    b.u32(0);
    b.u32(static_cast<uint32_t>(sheetRows));
    b.u32(0);  // DEFCOLWIDTH position, patched
    for (size_t i = 0; i < blocks; ++i)
        b.u32(0);
    return b;
}

Bytes defaultRowHeightRecord(uint16_t twips)
{
    Bytes b;
    b.u16(0x0001);  // row heights differ from the font's
    b.u16(twips);
    return b;
}

Bytes defColWidthRecord()
{
    Bytes b;
    b.u16(8);
    return b;
}

// A COLINFO record: columns first..last with a width and a default cell
// format; `userSet` marks a width set on purpose.
Bytes colInfoRecord(uint16_t first, uint16_t last, uint16_t width, uint16_t xf, bool userSet)
{
    Bytes b;
    b.u16(first);
    b.u16(last);
    b.u16(width);
    b.u16(xf);
    b.u16(userSet ? 0x0002 : 0x0000);
    b.u16(0);
    return b;
}

Bytes dimensionsRecord(int64_t sheetRows, uint16_t columns)
{
    Bytes b;
    b.u32(0);
    b.u32(static_cast<uint32_t>(sheetRows));
    b.u16(0);
    b.u16(sheetRows > 0 ? columns : 0);
    b.u16(0);
    return b;
}

constexpr size_t kRowRecordBytes = 20;

Bytes rowRecord(int64_t row, uint16_t columns, uint16_t twips)
{
    Bytes b;
    b.u16(static_cast<uint16_t>(row));
    b.u16(0);
    b.u16(columns);
    b.u16(twips);
    b.u16(0);
    b.u16(0);
    b.u16(0x0140);  // height set by hand; the always-set bit
    b.u16(kDefaultXf);
    return b;
}

// A LABELSST cell, or a BLANK one when the cell has no string, appended
// directly to the stream (the bulk of the file).
constexpr uint32_t kNoString = 0xFFFFFFFF;
void appendCellRecord(Bytes& out, int64_t row, uint16_t column, uint16_t xf, uint32_t string)
{
    out.u16(string == kNoString ? biff::kBlank : biff::kLabelSst);
    out.u16(string == kNoString ? 6 : 10);
    out.u16(static_cast<uint16_t>(row));
    out.u16(column);
    out.u16(xf);
    if (string != kNoString)
        out.u32(string);
}

Bytes dbCellRecord(size_t firstRowOffset, const Bytes& cellOffsets)
{
    Bytes b;
    b.u32(static_cast<uint32_t>(firstRowOffset));
    b.append(cellOffsets);
    return b;
}

Bytes window2Record()
{
    Bytes b;
    b.u16(0x06B6);  // grid, headers, zeros, automatic grid colour, outline, selected, paged
    b.u16(0);
    b.u16(0);
    b.u16(64);
    b.u16(0);
    b.u16(0);
    b.u16(0);
    b.u32(0);
    return b;
}

class XlsWriter : public SheetWriter {
public:
    XlsWriter(std::string path, SheetFormat format) : path_(std::move(path)), format_(std::move(format)) {}

    WriteError begin(const std::vector<std::string>& titles, int64_t rows, bool writeTitles) override
    {
        if (titles.empty())
            return WriteError::of(WriteErrorKind::NoColumns);
        writeTitles_ = writeTitles;
        const int64_t sheetRows = rows + (writeTitles ? 1 : 0);
        if (sheetRows > kXlsMaxRows)
            return WriteError::of(WriteErrorKind::TooManyRows, "xls工作表最多" + std::to_string(kXlsMaxRows) +
                                                                   "行，列表有" + std::to_string(rows) +
                                                                   (writeTitles ? "行另加标题行" : "行") +
                                                                   "，请导出为xlsx");
        if (titles.size() > static_cast<size_t>(kXlsMaxColumns))
            return WriteError::of(WriteErrorKind::TooManyColumns,
                                  "xls工作表最多" + std::to_string(kXlsMaxColumns) + "列");
        columns_ = static_cast<uint16_t>(titles.size());
        cellStrings_.reserve(static_cast<size_t>(sheetRows) * columns_);
        if (writeTitles) {
            std::vector<std::string_view> cells(titles.begin(), titles.end());
            return row(cells);
        }
        return {};
    }

    WriteError row(std::span<const std::string_view> cells) override
    {
        for (uint16_t c = 0; c < columns_; ++c) {
            const std::string_view text = c < cells.size() ? cells[c] : std::string_view();
            cellStrings_.push_back(addText(fitToCell(text)));
        }
        return {};
    }

    WriteError finish() override
    {
        Bytes stream;
        writeGlobals(stream);
        writeSheet(stream);
        return writeCompoundFile(path_, "Workbook", std::move(stream.data));
    }

private:
    uint16_t rowHeightTwips() const { return static_cast<uint16_t>(format_.rowHeight * 20); }

    // The shared-string index of a cell's text (kNoString for an empty cell).
    uint32_t addText(std::string_view text) { return text.empty() ? kNoString : sst_.add(text); }

    void writeGlobals(Bytes& out) const
    {
        out.record(biff::kBof, bofRecord(biff::kBofGlobals));
        out.record(biff::kCodepage, codepageRecord());
        out.record(biff::kWindow1, window1Record());
        out.record(biff::kDate1904, date1904Record());
        const uint16_t bodyColour = paletteIndex(format_.fontColor);
        for (int f = 0; f < 4; ++f)
            out.record(biff::kFont, fontRecord(format_, bodyColour));
        out.record(biff::kFont, fontRecord(format_, paletteIndex(format_.headerFontColor)));  // index 5
        for (int x = 0; x < 15; ++x)
            out.record(biff::kXf, styleXfRecord());
        out.record(biff::kXf, cellXfRecord(kBodyFont, 0, false, 0));                                    // 15
        out.record(biff::kXf, cellXfRecord(kHeaderFont, kFormatText, true, paletteIndex(format_.headerFill)));  // 16
        out.record(biff::kXf, cellXfRecord(kBodyFont, kFormatText, true, 0));                           // 17
        out.record(biff::kStyle, styleRecord());
        const size_t sheetOffsetAt = out.size() + 4;
        out.record(biff::kBoundSheet, boundSheetRecord("Sheet1"));
        sst_.write(out);
        out.record(biff::kEof, Bytes());
        out.patch32(sheetOffsetAt, static_cast<uint32_t>(out.size()));
    }

    void writeSheet(Bytes& out) const
    {
        const auto sheetRows = static_cast<int64_t>(cellStrings_.size() / columns_);
        out.record(biff::kBof, bofRecord(biff::kBofWorksheet));
        const size_t blocks = static_cast<size_t>((sheetRows + kRowsPerBlock - 1) / kRowsPerBlock);
        const size_t indexAt = out.size() + 4;
        out.record(biff::kIndex, indexRecord(sheetRows, blocks));
        out.record(biff::kDefaultRowHeight, defaultRowHeightRecord(rowHeightTwips()));
        out.patch32(indexAt + 12, static_cast<uint32_t>(out.size()));
        out.record(biff::kDefColWidth, defColWidthRecord());
        // Every column's default cell format is the body's, so every cell of
        // the sheet has the font, the text format and the borders; the
        // title row's columns are also headerColumnWidth wide.
        const uint16_t wide = writeTitles_ ? columns_ : 0;
        if (wide > 0)
            out.record(biff::kColInfo, colInfoRecord(0, static_cast<uint16_t>(wide - 1),
                                                     storedColumnWidth(format_.headerColumnWidth), kBodyXf, true));
        if (wide < kXlsMaxColumns)
            out.record(biff::kColInfo, colInfoRecord(wide, static_cast<uint16_t>(kXlsMaxColumns - 1),
                                                     kDefaultStoredWidth, kBodyXf, false));
        out.record(biff::kDimensions, dimensionsRecord(sheetRows, columns_));
        out.data.reserve(out.size() + static_cast<size_t>(sheetRows) * (20 + columns_ * 14u) + blocks * 72 + 64);
        size_t block = 0;
        for (int64_t blockStart = 0; blockStart < sheetRows; blockStart += kRowsPerBlock, ++block) {
            const size_t dbcellAt = writeRowBlock(out, blockStart, std::min(blockStart + kRowsPerBlock, sheetRows));
            out.patch32(indexAt + 16 + 4 * block, static_cast<uint32_t>(dbcellAt));
        }
        out.record(biff::kWindow2, window2Record());
        out.record(biff::kEof, Bytes());
    }

    // The ROW records of rows begin..end, their cells and the block's DBCELL;
    // returns where the DBCELL starts.
    size_t writeRowBlock(Bytes& out, int64_t begin, int64_t end) const
    {
        const size_t firstRowAt = out.size();
        for (int64_t r = begin; r < end; ++r)
            out.record(biff::kRow, rowRecord(r, columns_, rowHeightTwips()));
        // DBCELL: each row's first cell, relative to the previous one (the
        // first relative to the end of the block's first ROW record).
        Bytes cellOffsets;
        size_t previous = firstRowAt + kRowRecordBytes;
        for (int64_t r = begin; r < end; ++r) {
            cellOffsets.u16(static_cast<uint16_t>(out.size() - previous));
            previous = out.size();
            const uint16_t xf = (writeTitles_ && r == 0) ? kHeaderXf : kBodyXf;
            const uint32_t* ids = &cellStrings_[static_cast<size_t>(r) * columns_];
            for (uint16_t c = 0; c < columns_; ++c)
                appendCellRecord(out, r, c, xf, ids[c]);
        }
        const size_t dbcellAt = out.size();
        out.record(biff::kDbCell, dbCellRecord(dbcellAt - firstRowAt, cellOffsets));
        return dbcellAt;
    }

    std::string path_;
    SheetFormat format_;
    bool writeTitles_ = false;
    uint16_t columns_ = 0;
    SstBuilder sst_;
    std::vector<uint32_t> cellStrings_;  // row by row, columns_ per row
};

}  // namespace

std::unique_ptr<SheetWriter> makeXlsWriter(std::string path, SheetFormat format)
{
    return std::make_unique<XlsWriter>(std::move(path), std::move(format));
}

}  // namespace vornicle::workbook
