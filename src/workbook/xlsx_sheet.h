#pragma once
// The worksheet handler of the xlsx reader: turns the sheet XML into rows of
// columns A..G, in order, with the used range tracked as the cells come.
//
// The work is split in two so that two threads can share it: the handler
// (on the thread that scans the XML) leaves number cells as stored and
// shared-string cells as their index (ScannedRow), and finishRow (on the
// thread that hands the rows out) makes their texts and counts the bytes
// of text against kMaxWorkbookTextBytes, cell for cell as the sheet has them.
#include "base/ascii.h"
#include "workbook/cell_text.h"
#include "workbook/workbook_reader.h"
#include "workbook/xlsx_shared_strings.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace vornicle::workbook::xlsx {

constexpr int64_t kMaxRow = 1048576;
constexpr int64_t kMaxCol = 16384;

// What a cell of a scanned row holds until finishRow.
enum class CellKind : uint8_t {
    Empty,   // no value (an empty text)
    Text,    // its text
    Number,  // the stored value, trimmed
    Date,    // the stored value, trimmed, of a cell whose format shows a date
    Shared,  // nothing: the text is shared string `shared[column]`
};

// The longest stored number a scanned row holds in place: a time's value
// ("0.354166666666667") is longer than a string keeps without the heap.
constexpr size_t kShortNumber = 24;

struct ScannedRow {
    int64_t row = 0;
    // The text of cells that a later cell of the same column replaced in
    // this row: counted all the same, as the sheet holds it.
    uint64_t replacedBytes = 0;
    WorkbookRow cells;
    std::array<CellKind, 7> kinds{};
    std::array<uint32_t, 7> shared{};
    // A Number or Date cell's stored value when it is at most kShortNumber
    // bytes (its size here, its cell empty); a longer one (size 0) is in cells.
    std::array<std::array<char, kShortNumber>, 7> number;
    std::array<uint8_t, 7> numberSize{};

    // The stored value of the Number or Date cell c.
    std::string_view storedNumber(size_t c) const
    {
        return numberSize[c] != 0 ? std::string_view(number[c].data(), numberSize[c]) : std::string_view(cells[c]);
    }
};

// The text of a scanned cell.
inline std::string scannedText(const ScannedRow& r, size_t c, const SharedStrings& sst, bool date1904)
{
    switch (r.kinds[c]) {
    case CellKind::Number: return numberCellText(r.storedNumber(c), false, date1904);
    case CellKind::Date: return numberCellText(r.storedNumber(c), true, date1904);
    case CellKind::Shared: return std::string(sst.at(r.shared[c]));
    case CellKind::Empty:
    case CellKind::Text: break;
    }
    return r.cells[c];
}

// Gives a scanned row its texts, adding their bytes (and the replaced
// ones) to textBytes; false, stopping at the cell that passes
// kMaxWorkbookTextBytes, when the sheet's text is too large.
inline bool finishRow(ScannedRow& r, const SharedStrings& sst, bool date1904, uint64_t& textBytes)
{
    textBytes += r.replacedBytes;
    if (textBytes > kMaxWorkbookTextBytes)
        return false;
    for (size_t c = 0; c < r.cells.size(); ++c) {
        switch (r.kinds[c]) {
        case CellKind::Empty:
        case CellKind::Text: break;
        case CellKind::Number:
        case CellKind::Date: r.cells[c] = scannedText(r, c, sst, date1904); break;
        case CellKind::Shared: {
            const std::string_view s = sst.at(r.shared[c]);
            if (textBytes + s.size() > kMaxWorkbookTextBytes)
                return false;  // before copying it
            r.cells[c].assign(s);
            break;
        }
        }
        textBytes += r.cells[c].size();
        if (textBytes > kMaxWorkbookTextBytes)
            return false;
    }
    return true;
}

class SheetHandler : public XmlHandler {
public:
    SheetHandler(const SharedStrings& sst, std::vector<uint8_t> dateXf, bool date1904)
        : sst_(sst), dateXf_(std::move(dateXf)), date1904_(date1904)
    {
    }

    void start(const char* name, const char** attrs) override
    {
        const char* l = localName(name);
        switch (l[0]) {
        case 'c':
            if (l[1] == 0 && inRow_)
                startCell(attrs);
            break;
        case 'v':
            if (l[1] == 0 && inCell_) {
                inV_ = true;
                hasV_ = true;
            }
            break;
        case 'f':
            if (l[1] == 0 && inCell_)
                hasF_ = true;
            break;
        case 't':
            if (l[1] == 0 && inIs_ && phonetic_ == 0)
                inT_ = true;
            break;
        case 'i':
            if (l[1] == 's' && l[2] == 0 && inCell_) {
                inIs_ = true;
                hasIs_ = true;
            }
            break;
        case 'r':
            if (same(l, "row") && inSheetData_)
                startRow(attrs);
            else if (same(l, "rPh"))
                ++phonetic_;
            break;
        case 's':
            if (same(l, "sheetData"))
                inSheetData_ = true;
            break;
        default:
            break;
        }
    }

    void end(const char* name) override
    {
        const char* l = localName(name);
        switch (l[0]) {
        case 'c':
            if (l[1] == 0 && inCell_)
                endCell();
            break;
        case 'v':
            if (l[1] == 0)
                inV_ = false;
            break;
        case 't':
            if (l[1] == 0)
                inT_ = false;
            break;
        case 'i':
            if (l[1] == 's' && l[2] == 0)
                inIs_ = false;
            break;
        case 'r':
            if (same(l, "row"))
                inRow_ = false;
            else if (same(l, "rPh"))
                --phonetic_;
            break;
        case 's':
            if (same(l, "sheetData")) {
                inSheetData_ = false;
                flushRow();
            }
            break;
        default:
            break;
        }
    }

    void text(const char* s, int len) override
    {
        std::string* target = inV_ ? &v_ : inT_ ? &t_ : nullptr;
        if (!target)
            return;
        if (target->size() + static_cast<size_t>(len) > kMaxText) {
            fail(ReadError::tooLarge(longTextDetail()));
            return;
        }
        target->append(s, static_cast<size_t>(len));
    }

    void finish() { flushRow(); }

    // Rows with a value, in order, as the scan completes them (taken by the caller).
    std::vector<ScannedRow> rows;
    // The row being scanned (incomplete): what a failure leaves of it.
    const ScannedRow& currentRow() const { return cur_; }
    int64_t formulasWithoutResult = 0;

private:
    void startRow(const char** attrs)
    {
        int64_t r = row_ + 1;
        if (const char* a = attr(attrs, "r")) {
            const char* end = a + std::strlen(a);
            auto res = std::from_chars(a, end, r);
            if (res.ec != std::errc() || res.ptr != end) {
                fail(ReadError::damaged("工作表的行号错误"));
                return;
            }
        }
        if (r < 1 || r > kMaxRow) {
            fail(ReadError::damaged("工作表的行号超出范围"));
            return;
        }
        if (r < row_) {
            fail(ReadError::damaged("工作表的行顺序颠倒"));
            return;
        }
        if (r != row_) {
            flushRow();
            row_ = r;
            cur_.row = r;
        }
        inRow_ = true;
        col_ = 0;
    }

    void flushRow()
    {
        if (row_ > 0 && curHasValue_) {
            rows.push_back(std::move(cur_));
            cur_.row = row_;
            for (auto& c : cur_.cells)
                c.clear();
            cur_.kinds.fill(CellKind::Empty);
            cur_.replacedBytes = 0;
            curHasValue_ = false;
        }
    }

    // The slot of column `at` for a new value; a value it held in this row
    // counts as replaced text.
    std::string& slot(size_t at, CellKind kind)
    {
        if (cur_.kinds[at] != CellKind::Empty)
            cur_.replacedBytes += cur_.kinds[at] == CellKind::Text ? cur_.cells[at].size()
                                                                     : scannedText(cur_, at, sst_, date1904_).size();
        cur_.kinds[at] = kind;
        return cur_.cells[at];
    }

    void startCell(const char** attrs)
    {
        inCell_ = true;
        hasV_ = hasIs_ = hasF_ = false;
        v_.clear();
        t_.clear();
        xf_ = 0;
        type_ = Type::Number;
        int64_t col = col_ + 1;
        for (int i = 0; attrs[i]; i += 2) {
            const char* n = localName(attrs[i]);
            const char* val = attrs[i + 1];
            if (n[0] == 'r' && n[1] == 0) {
                // The column letters of the reference, in either case ("B2", "b2").
                int64_t c = 0;
                for (const char* p = val; c <= kMaxCol; ++p) {
                    const char u = base::AsciiUpper(*p);
                    if (u < 'A' || u > 'Z')
                        break;
                    c = c * 26 + (u - 'A' + 1);
                }
                if (c > 0)
                    col = c;
            } else if (n[0] == 't' && n[1] == 0) {
                type_ = cellType(val);
            } else if (n[0] == 's' && n[1] == 0) {
                int x = 0;
                const char* p = val;
                while (*p >= '0' && *p <= '9' && x < 100000000)
                    x = x * 10 + (*p++ - '0');
                xf_ = *p ? -1 : x;
            }
        }
        col_ = col;
    }

    void endCell()
    {
        inCell_ = false;
        if (col_ > kMaxCol) {
            fail(ReadError::damaged("工作表的列号超出范围"));
            return;
        }
        const bool keep = col_ <= 7;
        const auto at = static_cast<size_t>(col_ - 1);
        if (keep && hasF_ && (!hasV_ || (type_ != Type::FormulaString && trimmed(v_).empty())))
            ++formulasWithoutResult;
        // Numbers and shared strings are kept as they stand (finishRow makes
        // their texts); the rarer kinds get their text here.
        std::string text;
        bool value = false;
        switch (type_) {
        case Type::Number: {
            const std::string_view sv = trimmed(v_);
            if (sv.empty())
                return;
            if (keep) {
                const bool isDate = xf_ >= 0 && static_cast<size_t>(xf_) < dateXf_.size() && dateXf_[xf_];
                std::string& cell = slot(at, isDate ? CellKind::Date : CellKind::Number);
                if (sv.size() <= kShortNumber) {
                    cell.clear();
                    std::memcpy(cur_.number[at].data(), sv.data(), sv.size());
                    cur_.numberSize[at] = static_cast<uint8_t>(sv.size());
                } else {
                    cell.assign(sv);
                    cur_.numberSize[at] = 0;
                }
            }
            curHasValue_ = true;
            return;
        }
        case Type::Shared: {
            const std::string_view sv = trimmed(v_);
            if (sv.empty())
                return;
            size_t idx = 0;
            auto res = std::from_chars(sv.data(), sv.data() + sv.size(), idx);
            if (res.ec != std::errc() || res.ptr != sv.data() + sv.size() || idx >= sst_.size()) {
                fail(ReadError::damaged("共享字符串编号超出范围"));
                return;
            }
            if (sst_.at(idx).empty())
                return;
            if (keep) {
                slot(at, CellKind::Shared).clear();
                cur_.shared[at] = static_cast<uint32_t>(idx);
            }
            curHasValue_ = true;
            return;
        }
        case Type::Inline:
            text = hasIs_ ? std::move(t_) : std::move(v_);
            decodeXmlEscapes(text);
            value = !text.empty();
            break;
        case Type::FormulaString:
            text = std::move(v_);
            decodeXmlEscapes(text);
            value = !text.empty();
            break;
        case Type::Boolean: {
            const std::string_view sv = trimmed(v_);
            if (!sv.empty()) {
                value = true;
                text = (sv == "0" || sv == "false") ? "False" : "True";
            }
            break;
        }
        case Type::Error:
            value = hasV_;
            break;
        case Type::IsoDate: {
            const std::string_view sv = trimmed(v_);
            if (!sv.empty()) {
                value = true;
                if (!isoDateText(sv, text))
                    text = std::string(sv);
            }
            break;
        }
        case Type::Unknown:
            fail(ReadError::damaged("未知的单元格类型"));
            return;
        }
        if (!value)
            return;
        curHasValue_ = true;
        if (keep)
            slot(at, CellKind::Text) = std::move(text);
    }

    // Whether a short name is `lit`, without a library call (once per element).
    static bool same(const char* s, const char* lit)
    {
        while (*lit && *s == *lit)
            ++s, ++lit;
        return *s == *lit;
    }

    enum class Type { Number, Shared, Inline, FormulaString, Boolean, Error, IsoDate, Unknown };

    static Type cellType(const char* t)
    {
        switch (t[0]) {
        case 0: return Type::Number;
        case 'n': return t[1] == 0 ? Type::Number : Type::Unknown;
        case 's':
            if (t[1] == 0)
                return Type::Shared;
            return same(t, "str") ? Type::FormulaString : Type::Unknown;
        case 'i': return same(t, "inlineStr") ? Type::Inline : Type::Unknown;
        case 'b': return t[1] == 0 ? Type::Boolean : Type::Unknown;
        case 'e': return t[1] == 0 ? Type::Error : Type::Unknown;
        case 'd': return t[1] == 0 ? Type::IsoDate : Type::Unknown;
        default: return Type::Unknown;
        }
    }

    static std::string_view trimmed(const std::string& s)
    {
        size_t a = 0, b = s.size();
        while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r'))
            ++a;
        while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r'))
            --b;
        return std::string_view(s).substr(a, b - a);
    }

    const SharedStrings& sst_;
    std::vector<uint8_t> dateXf_;
    bool date1904_;

    bool inSheetData_ = false, inRow_ = false, inCell_ = false, inV_ = false, inT_ = false, inIs_ = false;
    bool hasV_ = false, hasIs_ = false, hasF_ = false;
    int phonetic_ = 0;
    int64_t row_ = 0, col_ = 0;
    int xf_ = 0;
    Type type_ = Type::Number;
    std::string v_, t_;
    ScannedRow cur_;
    bool curHasValue_ = false;
};

}  // namespace vornicle::workbook::xlsx
