/*
 * Reads the first worksheet of a legacy Excel binary workbook and turns it into rows of cell text
 * for the WorkbookReader interface. XlsReader takes either a compound file, from which start
 * extracts the Workbook or Book stream, or a bare BIFF stream given to startBare. startStream then
 * sends BIFF2-4 worksheet streams to parseOldSheet, and BIFF5/8 streams to parseGlobals followed
 * by parseSheet. The globals pass collects the code page, date system, FORMAT and XF tables and
 * the shared string table, which the sheet pass uses to turn cell records into text for columns
 * A..G in rows_. The whole sheet is parsed before the reader is returned, and nextRow only hands
 * the stored rows out. Segments joins a record and its CONTINUE records so that strings crossing
 * record boundaries read as one sequence.
 */
#include "workbook/xls_reader.h"

#include "base/platform.h"
#include "base/utf.h"
#include "workbook/biff.h"
#include "workbook/cell_text.h"
#include "workbook/cfb_file.h"

#include <cstring>
#include <string_view>
#include <vector>


namespace vornicle::workbook {

namespace {

using biff::ReadF64Le;
using biff::ReadU16Le;
using biff::ReadU32Le;

// The largest used range withinLimits accepts; it matches the 16-bit row numbers of the cell
// records.
constexpr int64_t kMaxRows = 65536;
// Caps on the shared string table: the announced unique-string count, and the UTF-8 bytes pooled
// in sstPool_ (256 MiB, as sstTooLarge reports by shifting by 20).
constexpr size_t kMaxSst = 1u << 24;
constexpr size_t kMaxSstBytes = size_t(256) << 20;
const char kDamaged[] = "记录结构错误";
const char kTruncatedSheet[] = "工作表被截断";

// An RK value packs a number in 32 bits: bit 0 means divide by 100, and bit 1 means the upper 30
// bits are a signed integer. Example: 0x193 is 100 shifted left by 2 with both flags set, so it
// gives 100 / 100 = 1.0.
double rkValue(uint32_t rk)
{
    double d;
    if (rk & 2) {
        d = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        // Otherwise the upper 30 bits are the top of an IEEE double whose remaining 34 bits are
        // zero; for example 0x3FF00000 gives 1.0.
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    return (rk & 1) ? d / 100 : d;
}

// A record's payload with its CONTINUE parts, read as one sequence of
// segments: strings that cross a segment start again with a flags byte.
class Segments {
public:
    void clear() { parts_.clear(), seg_ = 0, pos_ = 0; }
    // Only the pointer and length are stored, so the bytes (here inside stream_) must outlive the
    // reads.
    void add(const uint8_t* p, size_t n) { parts_.push_back({p, n}); }

    bool atEnd() const { return seg_ >= parts_.size(); }

    // Copies n bytes across part boundaries, or skips them when out is null. It returns false once
    // the parts run out, after consuming what was there.
    bool bytes(size_t n, std::string* out)
    {
        while (n > 0) {
            if (!normalise())
                return false;
            const size_t take = std::min(n, parts_[seg_].n - pos_);
            if (out)
                out->append(reinterpret_cast<const char*>(parts_[seg_].p + pos_), take);
            pos_ += take;
            n -= take;
        }
        return true;
    }
    bool u8(uint8_t& v)
    {
        if (!normalise())
            return false;
        v = parts_[seg_].p[pos_++];
        return true;
    }
    // Assembled through bytes so that a number split across a CONTINUE boundary still reads in
    // order.
    bool u16v(uint16_t& v)
    {
        std::string b;
        if (!bytes(2, &b))
            return false;
        v = ReadU16Le(reinterpret_cast<const uint8_t*>(b.data()));
        return true;
    }
    bool u32v(uint32_t& v)
    {
        std::string b;
        if (!bytes(4, &b))
            return false;
        v = ReadU32Le(reinterpret_cast<const uint8_t*>(b.data()));
        return true;
    }

    // BIFF8 unicode string body: `cch` characters after a flags byte that has
    // been read; a new flags byte begins each CONTINUE part.
    bool chars(uint32_t cch, bool wide, std::string& out)
    {
        while (cch > 0) {
            if (!normalise())
                return false;
            // startedChars_ tells a boundary reached in the middle of a string apart from a string
            // that begins at a part start, whose flags byte the caller has already read. Example:
            // a 10-character wide string with 6 bytes left takes 3 characters here; the next part
            // opens with a flags byte that may switch the remaining 7 to one byte each.
            if (pos_ == 0 && startedChars_) {  // a continued part: fresh flags byte
                uint8_t f = parts_[seg_].p[pos_++];
                wide = (f & 1) != 0;
                if (!normalise())
                    return false;
            }
            startedChars_ = true;
            const Part& part = parts_[seg_];
            const size_t width = wide ? 2 : 1;
            // Counted in whole characters, so a wide character with only one byte left in the part
            // gives zero.
            size_t avail = (part.n - pos_) / width;
            if (avail == 0)
                return false;  // a character cut in half
            const size_t take = std::min<size_t>(cch, avail);
            for (size_t i = 0; i < take; ++i) {
                const uint8_t* c = part.p + pos_ + i * width;
                uint32_t cp = wide ? ReadU16Le(c) : c[0];
                // A surrogate pair is joined only when both units lie in the same part and in this
                // take. Otherwise each unit goes to AppendUtf8 on its own.
                if (wide && base::IsHighSurrogate(cp) && i + 1 < take) {
                    const uint32_t lo = ReadU16Le(c + 2);
                    if (base::IsLowSurrogate(lo)) {
                        cp = base::CombineSurrogates(cp, lo);
                        ++i;
                    }
                }
                base::AppendUtf8(out, cp);
            }
            pos_ += take * width;
            cch -= static_cast<uint32_t>(take);
            if (cch > 0 && pos_ < part.n)
                return false;  // odd bytes left at the end of a part
        }
        // Reset so that the next string, starting at the beginning of a part, is not taken for a
        // continuation.
        startedChars_ = false;
        return true;
    }

    // Whether the read position is at the very start of a continued part.
    bool atPartStart() const { return pos_ == 0 && seg_ > 0; }

private:
    struct Part {
        const uint8_t* p;
        size_t n;
    };
    // Steps over exhausted parts, empty ones included. It is false when no part is left.
    bool normalise()
    {
        while (seg_ < parts_.size() && pos_ >= parts_[seg_].n) {
            ++seg_;
            pos_ = 0;
        }
        return seg_ < parts_.size();
    }
    std::vector<Part> parts_;
    size_t seg_ = 0, pos_ = 0;
    bool startedChars_ = false;
};

class XlsReader : public WorkbookReader {
public:
    XlsReader(std::string data, const std::atomic<bool>* cancel) : file_(std::move(data)) { cancel_ = cancel; }

    // A compound file holding a Workbook (BIFF8) or Book (BIFF5, or older) stream.
    bool start(ReadError& error)
    {
        // Pad a last sector the writer left short.
        if (file_.size() % 512)
            file_.append(512 - file_.size() % 512, '\0');
        CfbFile cfb;
        CfbError cfbError;
        if (!cfb.parse(file_, cfbError)) {
            error = ReadError::fromCompound(cfbError);
            return false;
        }
        if (cfb.hasStream("EncryptedPackage")) {
            error = ReadError::of(ReadErrorKind::Encrypted);
            return false;
        }
        const char* name = cfb.hasStream("Workbook") ? "Workbook" : cfb.hasStream("Book") ? "Book" : nullptr;
        if (!name) {
            error = ReadError::of(ReadErrorKind::NotWorkbook);
            return false;
        }
        if (!cfb.readStream(name, stream_, cfbError)) {
            error = ReadError::fromCompound(cfbError);
            return false;
        }
        file_.clear();
        file_.shrink_to_fit();
        return startStream(error);
    }

    // A BIFF stream without a container (Excel 2.x to 4.0 wrote worksheets so).
    bool startBare(ReadError& error)
    {
        stream_ = std::move(file_);
        file_.clear();
        return startStream(error);
    }

    // rowsRead_ is also the 0-based index of the next row. Rows of the used range that are missing
    // from rows_ come out with every cell cleared. Example: lastRow_ 3 and two stored rows give
    // row 0, row 1, a cleared row, then false. Each stored row is moved out, so it is handed out
    // once.
    bool nextRow(WorkbookRow& cells, ReadError& error) override
    {
        if (rowsRead_ >= lastRow_)
            return false;
        if (cancelled()) {
            error = ReadError::of(ReadErrorKind::Cancelled);
            // After a cancellation, later calls return false at the first check and set no error.
            lastRow_ = rowsRead_;
            return false;
        }
        const size_t i = static_cast<size_t>(rowsRead_);
        if (i < rows_.size())
            cells = std::move(rows_[i]);
        else
            for (auto& c : cells)
                c.clear();
        ++rowsRead_;
        return true;
    }

    // The fraction of the used range handed out so far; lastRow_ is at least 1 once a parse has
    // succeeded.
    double progress() const override
    {
        return lastRow_ > 0 ? double(rowsRead_) / double(lastRow_) : 0.0;
    }

private:
    int64_t rowsRead_ = 0;  // the 1-based number of the last row returned
    int64_t lastRow_ = -1;  // the last row of the used range, once the sheet is parsed
    // p points into stream_. len comes from the 16-bit header field, so a payload never exceeds
    // 65535 bytes.
    struct Record {
        uint16_t type;
        const uint8_t* p;
        uint16_t len;
    };

    static constexpr uint32_t kCancelEvery = 4096;  // records between looks at the cancel flag

    // The first record is read here only to tell the version families apart. parseGlobals reads
    // the BOF again from offset 0, while parseOldSheet continues from pos, just past it. The check
    // of 4 bytes covers the version and type words that parseOldSheet and parseGlobals read.
    bool startStream(ReadError& error)
    {
        size_t pos = 0;
        Record r;
        if (!record(pos, r) || r.len < 4) {
            error = ReadError::of(ReadErrorKind::NotWorkbook);
            return false;
        }
        if (r.type == biff::kBofBiff2 || r.type == biff::kBofBiff3 || r.type == biff::kBofBiff4)
            return parseOldSheet(r, pos, error);
        return parseGlobals(error) && parseSheet(error);
    }

    // At the first record and every kCancelEvery after: false (and the
    // error) when cancelled.
    bool stillWanted(uint32_t& counter, ReadError& error) const
    {
        // Each caller keeps its own counter, so the flag is read at counts 0, 4096, 8192 and so
        // on.
        if (counter++ % kCancelEvery == 0 && cancelled()) {
            error = ReadError::of(ReadErrorKind::Cancelled);
            return false;
        }
        return true;
    }

    // Reads the 4-byte header (type, length) and moves pos past the payload; example: pos 100 with
    // length 20 becomes 124. It returns false when the header or payload would run past the stream
    // end, and then pos stays unchanged.
    bool record(size_t& pos, Record& r) const
    {
        if (pos + 4 > stream_.size())
            return false;
        const auto* p = reinterpret_cast<const uint8_t*>(stream_.data()) + pos;
        r.type = ReadU16Le(p);
        r.len = ReadU16Le(p + 2);
        if (pos + 4 + r.len > stream_.size())
            return false;
        r.p = p + 4;
        pos += 4u + r.len;
        return true;
    }

    // Reads only the type, without moving pos or checking the payload length.
    bool peek(size_t pos, uint16_t& type) const
    {
        if (pos + 4 > stream_.size())
            return false;
        type = ReadU16Le(reinterpret_cast<const uint8_t*>(stream_.data()) + pos);
        return true;
    }

    bool parseGlobals(ReadError& error)
    {
        size_t pos = 0;
        Record r;
        if (!record(pos, r) || r.type != biff::kBof || r.len < 4) {
            error = ReadError::of(ReadErrorKind::NotWorkbook);
            return false;
        }
        const uint16_t vers = ReadU16Le(r.p);
        if (vers != biff::kVersionBiff8 && vers != biff::kVersionBiff5) {
            error = ReadError::of(ReadErrorKind::OldFormat);
            return false;
        }
        biff8_ = vers == biff::kVersionBiff8;
        // BIFF8 strings carry their own width flags (1200 is UTF-16), so a CODEPAGE record only
        // changes the decoder for BIFF5.
        codePage_.set(biff8_ ? 1200 : 1252);
        // The stream offset of the first BOUNDSHEET whose type byte is 0 (worksheet), hidden
        // sheets included; it is stored in sheetOffset_ only when the globals EOF is reached.
        int64_t sheetOffset = -1;
        uint32_t seen = 0;
        while (true) {
            if (!stillWanted(seen, error))
                return false;
            if (!record(pos, r)) {
                error = ReadError::damaged("工作簿数据流被截断");
                return false;
            }
            switch (r.type) {
            case biff::kEof:
                if (sheetOffset < 0) {
                    error = ReadError::damaged("工作簿中没有工作表");
                    return false;
                }
                sheetOffset_ = static_cast<size_t>(sheetOffset);
                return true;
            case biff::kFilePass:
                error = ReadError::of(ReadErrorKind::Encrypted);
                return false;
            case biff::kCodepage:
                if (r.len >= 2 && !biff8_)
                    codePage_.set(ReadU16Le(r.p));
                break;
            case biff::kDate1904:
                if (r.len >= 2)
                    date1904_ = ReadU16Le(r.p) == 1;
                break;
            case biff::kFormat: {
                if (r.len < 3)
                    break;
                const uint16_t id = ReadU16Le(r.p);
                std::string code;
                // The code has a 2-byte length in BIFF8 and a 1-byte length in BIFF5. An
                // unreadable code is ignored, which leaves the built-in lookup for that id.
                if (!readString(r, 2, biff8_ ? 2 : 1, code))
                    break;
                setFormat(id, isDateFormatCode(code));
                break;
            }
            case biff::kXf:
                // Cell records name an XF by its order of appearance, which is its index here;
                // bytes 2-3 hold its format index.
                if (r.len >= 4)
                    xfFormat_.push_back(ReadU16Le(r.p + 2));
                break;
            case biff::kBoundSheet:
                if (r.len >= 6 && sheetOffset < 0 && r.p[5] == 0)
                    sheetOffset = ReadU32Le(r.p);
                break;
            case biff::kSst:
                // readSst also consumes the CONTINUE records that follow, moving pos past them.
                if (!readSst(r, pos, error))
                    return false;
                break;
            default:
                break;
            }
        }
    }

    // Example: setFormat(164, true) grows the table to 165 entries and marks entry 164 with 2; the
    // entries added in between stay 0.
    void setFormat(uint16_t id, bool isDate)
    {
        if (formatDate_.size() <= id)
            formatDate_.resize(id + 1u, 0);
        formatDate_[id] = isDate ? 2 : 1;  // 0: no FORMAT record, 1: not a date, 2: a date
    }

    // A FORMAT record takes precedence over the built-in table. For BIFF2-4 an id without one is
    // never a date.
    bool formatIsDate(uint16_t id) const
    {
        if (id < formatDate_.size() && formatDate_[id])
            return formatDate_[id] == 2;
        return !old_ && isBuiltinDateFormat(id);  // before BIFF5 every format used is in a FORMAT record
    }

    // An XF index past the table is treated as not a date.
    bool xfIsDate(uint16_t xf) const { return xf < xfFormat_.size() && formatIsDate(xfFormat_[xf]); }

    // A string in a record at `off`: `lenBytes` (1 or 2) of character count,
    // then (BIFF8) a flags byte, then the characters.
    bool readString(const Record& r, size_t off, int lenBytes, std::string& out) const
    {
        if (off + static_cast<size_t>(lenBytes) > r.len)
            return false;
        const uint32_t cch = lenBytes == 2 ? ReadU16Le(r.p + off) : r.p[off];
        off += static_cast<size_t>(lenBytes);
        if (!biff8_) {
            if (off + cch > r.len)
                return false;
            codePage_.append(out, r.p + off, cch);
            return true;
        }
        if (off + 1 > r.len)
            return false;
        const uint8_t flags = r.p[off++];
        if (flags & 0x08)
            off += 2;  // rich-text run count
        if (flags & 0x04)
            off += 4;  // extended data size
        const size_t width = (flags & 1) ? 2 : 1;
        if (off + cch * width > r.len)
            return false;
        Segments s;
        s.add(r.p + off, cch * width);
        // A new one-part Segments starts with startedChars_ false, so chars reads the whole body
        // without looking for flags bytes.
        return s.chars(cch, width == 2, out);
    }

    // sstEnds_ holds each string's end offset in sstPool_. Example: "ab", "", "cde" give the pool
    // "abcde" and ends {2, 2, 5}, so sstAt(1) is empty.
    size_t sstSize() const { return sstEnds_.size(); }
    std::string_view sstAt(size_t i) const
    {
        const size_t from = i == 0 ? 0 : sstEnds_[i - 1];
        return std::string_view(sstPool_).substr(from, sstEnds_[i] - from);
    }

    // Each string is a 2-byte count and a flags byte, then an optional run count and extended
    // size, the characters, 4 bytes per formatting run, and the extended data; the last two are
    // skipped. The total-use count in the header is not needed.
    bool readSst(const Record& sst, size_t& pos, ReadError& error)
    {
        Segments s;
        s.add(sst.p, sst.len);
        uint16_t next;
        while (peek(pos, next) && next == biff::kContinue) {
            Record c;
            if (!record(pos, c))
                break;
            s.add(c.p, c.len);
        }
        uint32_t total, unique;
        if (!s.u32v(total) || !s.u32v(unique)) {
            error = ReadError::damaged(kDamaged);
            return false;
        }
        (void)total;
        if (unique > kMaxSst) {
            error = sstTooLarge();
            return false;
        }
        uint32_t seen = 0;
        std::string text;
        for (uint32_t i = 0; i < unique; ++i) {
            if (s.atEnd())
                break;  // fewer strings than announced: keep what there is
            if (!stillWanted(seen, error))
                return false;
            uint16_t cch;
            uint8_t flags;
            if (!s.u16v(cch) || !s.u8(flags)) {
                error = ReadError::damaged(kDamaged);
                return false;
            }
            uint16_t runs = 0;
            uint32_t ext = 0;
            if ((flags & 0x08) && !s.u16v(runs)) {
                error = ReadError::damaged(kDamaged);
                return false;
            }
            if ((flags & 0x04) && !s.u32v(ext)) {
                error = ReadError::damaged(kDamaged);
                return false;
            }
            text.clear();
            if (!s.chars(cch, (flags & 1) != 0, text) || !s.bytes(4u * runs, nullptr) || !s.bytes(ext, nullptr)) {
                error = ReadError::damaged("共享字符串表被截断");
                return false;
            }
            // Checked before appending, so the pool never grows past kMaxSstBytes.
            if (sstPool_.size() + text.size() > kMaxSstBytes) {
                error = sstTooLarge();
                return false;
            }
            sstPool_ += text;
            sstEnds_.push_back(static_cast<uint32_t>(sstPool_.size()));
        }
        return true;
    }

    static ReadError sstTooLarge()
    {
        return ReadError::tooLarge("共享字符串表超过" + std::to_string(kMaxSstBytes >> 20) + "MB或" +
                                   std::to_string(kMaxSst) + "条");
    }

    // Keeps a value's text (columns A..G). Every text kept counts towards
    // kMaxWorkbookTextBytes, overwritten ones too: the count bounds the
    // copying as well as what is held.
    void setCell(uint16_t row, uint16_t col, std::string text, bool value)
    {
        if (!value)
            return;
        if (row + 1 > lastRow_)
            lastRow_ = row + 1;
        if (col >= 7 || overLimit_)
            return;
        textBytes_ += text.size();
        if (textBytes_ > kMaxWorkbookTextBytes) {
            overLimit_ = true;
            return;
        }
        if (rows_.size() <= row)
            rows_.resize(row + 1u);
        rows_[row][col] = std::move(text);
    }

    // Past column G no text is formatted; an empty string still marks the row as used.
    void setNumber(uint16_t row, uint16_t col, bool isDate, double d)
    {
        if (col < 7)
            setCell(row, col, isDate ? dateText(d, date1904_) : numberText(d), true);
        else
            setCell(row, col, std::string(), true);
    }

    // Whether a cell record is long enough for its value. One that is not
    // holds no value (it is left out of the used range) and is counted when
    // it lies in columns A..G or its column is cut off too.
    bool fits(const Record& r, uint16_t needed)
    {
        if (r.len >= needed)
            return true;
        // The column is in bytes 2-3, so a record too short to hold one is always counted.
        if (r.len < 4 || ReadU16Le(r.p + 2) < 7)
            ++recordsCutShort_;
        return false;
    }

    // After each record: the row limit and the text limit.
    // The NUMBER, RK and BOOLERR cells, alike from BIFF3 to BIFF8; other
    // records are left alone.
    void numberOrBooleanCell(const Record& r)
    {
        const uint8_t* p = r.p;
        switch (r.type) {
        case biff::kNumber:
            if (fits(r, 14))
                setNumber(ReadU16Le(p), ReadU16Le(p + 2), xfIsDate(ReadU16Le(p + 4)),
                          ReadF64Le(p + 6));
            break;
        case biff::kRk:
            if (fits(r, 10))
                setNumber(ReadU16Le(p), ReadU16Le(p + 2), xfIsDate(ReadU16Le(p + 4)),
                          rkValue(ReadU32Le(p + 6)));
            break;
        case biff::kBoolErr:
            if (fits(r, 8))
                setCell(ReadU16Le(p), ReadU16Le(p + 2),
                        p[7] ? std::string() : std::string(p[6] ? "True" : "False"), true);
            break;
        default:
            break;
        }
    }

    // Called after every record, so the parse stops at the record that crossed a limit.
    bool withinLimits(ReadError& error) const
    {
        if (lastRow_ > kMaxRows) {
            error = ReadError::damaged(kDamaged);
            return false;
        }
        if (overLimit_) {
            error = ReadError::tooLarge(textLimitDetail());
            return false;
        }
        return true;
    }

    bool parseSheet(ReadError& error)
    {
        size_t pos = sheetOffset_;
        Record r;
        if (!record(pos, r) || r.type != biff::kBof) {
            error = ReadError::damaged("找不到工作表");
            return false;
        }
        // Marks the sheet as parsed; until now lastRow_ was -1.
        lastRow_ = 0;
        // A FORMULA whose string result follows in a STRING record leaves its cell here until that
        // record arrives.
        bool pendingString = false;
        uint16_t pendRow = 0, pendCol = 0;
        uint32_t seen = 0;
        while (true) {
            if (!stillWanted(seen, error))
                return false;
            if (!record(pos, r)) {
                error = ReadError::damaged(kTruncatedSheet);
                return false;
            }
            const uint8_t* p = r.p;
            const uint16_t len = r.len;
            switch (r.type) {
            case biff::kEof:
                if (lastRow_ == 0)
                    lastRow_ = 1;  // an empty sheet reads as one empty row
                return true;
            // The chart's own cell records are not read, so they do not reach this sheet's cells.
            case biff::kBof:  // an embedded substream (chart): skip to its EOF
                if (!skipSubstream(pos)) {
                    error = ReadError::damaged(kTruncatedSheet);
                    return false;
                }
                break;
            case biff::kLabelSst:
                // Row, column, XF and a 4-byte string index make 10 bytes. An empty shared string
                // is not a value, and past column G only the used range changes, so no copy is
                // made.
                if (fits(r, 10)) {
                    const uint32_t idx = ReadU32Le(p + 6);
                    if (idx >= sstSize()) {
                        error = ReadError::damaged("共享字符串编号超出范围");
                        return false;
                    }
                    const std::string_view s = sstAt(idx);
                    if (!s.empty())
                        setCell(ReadU16Le(p), ReadU16Le(p + 2), ReadU16Le(p + 2) < 7 ? std::string(s) : std::string(),
                                true);
                }
                break;
            case biff::kLabel:
            case biff::kRString: {
                std::string text;
                // The string has a 2-byte length at offset 6, after row, column and XF.
                if (len < 8 || !readString(r, 6, 2, text)) {
                    error = ReadError::damaged(kDamaged);
                    return false;
                }
                const bool value = !text.empty();
                setCell(ReadU16Le(p), ReadU16Le(p + 2), std::move(text), value);
                break;
            }
            case biff::kMulRk: {
                if (!fits(r, 6))
                    break;
                const uint16_t row = ReadU16Le(p);
                const uint16_t first = ReadU16Le(p + 2);
                // After the row and first column come 6-byte (XF, RK) pairs, then a 2-byte last
                // column that the division leaves out. Example: length 18 gives 2 cells, with
                // pairs at 4 and 10 and the last column at 16.
                const size_t n = (len - 6u) / 6u;
                for (size_t i = 0; i < n; ++i)
                    setNumber(row, static_cast<uint16_t>(first + i), xfIsDate(ReadU16Le(p + 4 + 6 * i)),
                              rkValue(ReadU32Le(p + 6 + 6 * i)));
                break;
            }
            case biff::kFormula:  // the cached result
                if (fits(r, 20))
                    formulaResult(ReadU16Le(p), ReadU16Le(p + 2), xfIsDate(ReadU16Le(p + 4)), p + 6, pendingString,
                                  pendRow, pendCol);
                break;
            case biff::kString:
                // A STRING record is used only while a formula is pending; each FORMULA clears the
                // pending state first, so a STRING belongs to the latest one.
                if (!stringResult(r, 2, pendingString, pendRow, pendCol, error))
                    return false;
                break;
            default:
                numberOrBooleanCell(r);
                break;
            }
            if (!withinLimits(error))
                return false;
        }
    }

    // The 8 result bytes of a FORMULA record: a number, or (0xFFFF in bytes
    // 6-7) a string that follows in a STRING record, a boolean, an error or empty.
    void formulaResult(uint16_t row, uint16_t col, bool isDate, const uint8_t* res, bool& pendingString,
                       uint16_t& pendRow, uint16_t& pendCol)
    {
        pendingString = false;
        if (ReadU16Le(res + 6) != 0xFFFF) {
            setNumber(row, col, isDate, ReadF64Le(res));
        } else if (res[0] == 0) {
            pendingString = true;
            pendRow = row;
            pendCol = col;
        } else if (res[0] == 1) {
            setCell(row, col, res[2] ? "True" : "False", true);
        } else if (res[0] == 2) {
            setCell(row, col, std::string(), true);
        }
    }

    bool stringResult(const Record& r, int lenBytes, bool& pendingString, uint16_t pendRow, uint16_t pendCol,
                      ReadError& error)
    {
        if (!pendingString)
            return true;
        pendingString = false;
        std::string text;
        if (!readString(r, 0, lenBytes, text)) {
            error = ReadError::damaged(kDamaged);
            return false;
        }
        // An empty string result does not count as a value.
        const bool value = !text.empty();
        setCell(pendRow, pendCol, std::move(text), value);
        return true;
    }

    // A worksheet stream of Excel 2.x (BIFF2), 3.0 (BIFF3) or 4.0 (BIFF4):
    // the formats, code page and date system come in the same stream before
    // the cells; FORMAT records are numbered in the order they come. A
    // workbook of Excel 4.0 (several sheets in one stream) is refused.
    bool parseOldSheet(const Record& bof, size_t pos, ReadError& error)
    {
        // Bytes 2-3 of an old BOF hold the substream type; only a worksheet is read.
        if (ReadU16Le(bof.p + 2) != biff::kBofWorksheet) {  // a workbook, chart or macro sheet
            error = ReadError::of(ReadErrorKind::OldFormat);
            return false;
        }
        old_ = true;
        biff8_ = false;
        codePage_.set(1252);
        lastRow_ = 0;
        // FORMAT records here carry no id, so they are numbered 0, 1, 2 in the order they come.
        uint16_t formats = 0;
        bool pendingString = false;
        uint16_t pendRow = 0, pendCol = 0;
        uint32_t seen = 0;
        Record r;
        while (true) {
            if (!stillWanted(seen, error))
                return false;
            if (!record(pos, r)) {
                error = ReadError::damaged(kTruncatedSheet);
                return false;
            }
            const uint8_t* p = r.p;
            const uint16_t len = r.len;
            // BIFF2 cells carry 3 attribute bytes (the number format in the
            // second) where later versions have a 2-byte XF index.
            auto biff2Date = [&](const uint8_t* cell) { return formatIsDate(cell[5] & 0x3F); };
            switch (r.type) {
            case biff::kEof:
                if (lastRow_ == 0)
                    lastRow_ = 1;
                return true;
            case biff::kFilePass:
                error = ReadError::of(ReadErrorKind::Encrypted);
                return false;
            case biff::kCodepage:
                if (len >= 2)
                    codePage_.set(ReadU16Le(p));
                break;
            case biff::kDate1904:
                if (len >= 2)
                    date1904_ = ReadU16Le(p) == 1;
                break;
            case biff::kFormatBiff2:
            case biff::kFormat: {
                std::string code;
                readString(r, r.type == biff::kFormat ? 2 : 0, 1, code);
                setFormat(formats++, isDateFormatCode(code));
                break;
            }
            case biff::kXfBiff3:
            case biff::kXfBiff4:
                if (len >= 2)
                    xfFormat_.push_back(p[1]);
                break;
            case biff::kIntegerBiff2:
                if (fits(r, 9))
                    setNumber(ReadU16Le(p), ReadU16Le(p + 2), biff2Date(p), ReadU16Le(p + 7));
                break;
            case biff::kNumberBiff2:
                if (fits(r, 15))
                    setNumber(ReadU16Le(p), ReadU16Le(p + 2), biff2Date(p), ReadF64Le(p + 7));
                break;
            case biff::kLabelBiff2:
            case biff::kLabel: {
                std::string text;
                const bool two = r.type == biff::kLabelBiff2;
                if (len < 8 || !readString(r, two ? 7 : 6, two ? 1 : 2, text)) {
                    error = ReadError::damaged(kDamaged);
                    return false;
                }
                const bool value = !text.empty();
                setCell(ReadU16Le(p), ReadU16Le(p + 2), std::move(text), value);
                break;
            }
            case biff::kBoolErrBiff2:
                if (fits(r, 9))
                    setCell(ReadU16Le(p), ReadU16Le(p + 2), p[8] ? std::string() : std::string(p[7] ? "True" : "False"),
                            true);
                break;
            case biff::kFormula:  // BIFF2
                // The BIFF2 result starts at offset 7, after the attribute bytes.
                if (fits(r, 15))
                    formulaResult(ReadU16Le(p), ReadU16Le(p + 2), biff2Date(p), p + 7, pendingString, pendRow, pendCol);
                break;
            case biff::kFormulaBiff3:
            case biff::kFormulaBiff4:
                if (fits(r, 14))
                    formulaResult(ReadU16Le(p), ReadU16Le(p + 2), xfIsDate(ReadU16Le(p + 4)), p + 6, pendingString,
                                  pendRow, pendCol);
                break;
            case biff::kStringBiff2:
            case biff::kString:
                if (!stringResult(r, r.type == biff::kStringBiff2 ? 1 : 2, pendingString, pendRow, pendCol, error))
                    return false;
                break;
            default:
                numberOrBooleanCell(r);
                break;
            }
            if (!withinLimits(error))
                return false;
        }
    }

    // Counts nested BOF/EOF pairs until the substream's own EOF is consumed. It returns false when
    // the stream ends first.
    bool skipSubstream(size_t& pos) const
    {
        Record r;
        int depth = 1;
        while (depth > 0) {
            if (!record(pos, r))
                return false;
            if (r.type == biff::kBof)
                ++depth;
            else if (r.type == biff::kEof)
                --depth;
        }
        return true;
    }

    // Holds the input until start or startBare moves it into stream_ or releases it.
    std::string file_;
    std::string stream_;
    bool biff8_ = true;
    bool old_ = false;  // BIFF2-4
    bool date1904_ = false;
    // Decodes strings of BIFF5 and older, set from CODEPAGE records.
    base::CodePageDecoder codePage_;
    // The format index of each XF, in record order.
    std::vector<uint16_t> xfFormat_;
    // Indexed by format id; 0 means no FORMAT record was seen for that id.
    std::vector<uint8_t> formatDate_;
    std::string sstPool_;
    std::vector<uint32_t> sstEnds_;
    size_t sheetOffset_ = 0;
    // Indexed by 0-based row; only columns A..G are filled, and nextRow moves rows out.
    std::vector<WorkbookRow> rows_;
    // Counts every text kept, overwritten ones too, against kMaxWorkbookTextBytes.
    uint64_t textBytes_ = 0;
    bool overLimit_ = false;
};

}  // namespace

// All parsing happens inside start. On failure only error is set and the reader is discarded.
std::unique_ptr<WorkbookReader> openXls(std::string data, ReadError& error, const std::atomic<bool>* cancel)
{
    auto reader = std::make_unique<XlsReader>(std::move(data), cancel);
    if (!reader->start(error))
        return nullptr;
    return reader;
}

// Same as openXls but without the compound file; startStream decides between the old worksheet and
// the BIFF5/8 paths.
std::unique_ptr<WorkbookReader> openBiffStream(std::string data, ReadError& error, const std::atomic<bool>* cancel)
{
    auto reader = std::make_unique<XlsReader>(std::move(data), cancel);
    if (!reader->startBare(error))
        return nullptr;
    return reader;
}

}  // namespace vornicle::workbook
