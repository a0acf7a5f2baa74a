#pragma once
// Reading the first worksheet of a workbook file (.xlsx or .xls) as text.
//
// The reader yields, row by row from sheet row 1 through the last row of the
// used range, the texts of columns A to G. The used range is the box around the
// cells that hold a value (a number, a non-empty text, a boolean or an error);
// the size the file declares is never trusted. Rows without values inside that
// span (blank rows on top included) come as seven empty texts. A sheet without
// any value reads as one empty row (its used range is A1).
//
// The format is chosen by the file's content, not by its name: a zip package
// is read as xlsx, a compound file as xls (BIFF8, or BIFF5 with its code
// page), a bare worksheet stream of Excel 2.x to 4.0 (BIFF2-4) as xls too.
//
// Reading is bounded whatever the file holds: every part of an xlsx package
// has a size limit, a part that inflates more than kMaxInflateRatio times is
// refused before it is unpacked, the styles and shared strings are read in
// linear time, and the cell texts handed out (all rows, columns A..G) may
// total at most kMaxWorkbookTextBytes. Failures are ReadErrors (read_error.h).
#include "workbook/read_error.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vornicle::workbook {

// Columns A..G of one sheet row, UTF-8.
using WorkbookRow = std::array<std::string, 7>;

// The most cell text a workbook may give, in UTF-8 bytes over all rows. A
// full month (about a million rows of some 60 bytes) is a quarter of it. A
// workbook whose cells repeat one long shared string expands past it within
// a few thousand cells and is refused there (TooLarge).
inline constexpr uint64_t kMaxWorkbookTextBytes = uint64_t(256) << 20;
// A package part larger than kInflateCheckBytes whose unpacked size is more
// than this many times its packed size is an inflation bomb (TooLarge).
// Real worksheets pack 5 to 30 times.
inline constexpr uint64_t kMaxInflateRatio = 100;
inline constexpr uint64_t kInflateCheckBytes = uint64_t(16) << 20;

class WorkbookReader {
public:
    virtual ~WorkbookReader() = default;

    // Opens a workbook file. On failure returns null and sets `error`; the
    // caller adds the file name. When `cancel` is given, it is checked while
    // the workbook is opened (styles, shared strings, the whole .xls) and
    // once per row: a set flag fails with the kind Cancelled.
    static std::unique_ptr<WorkbookReader> open(const std::string& path, ReadError& error,
                                                const std::atomic<bool>* cancel = nullptr);

    // The same for a workbook held in memory (tests and fuzzing).
    static std::unique_ptr<WorkbookReader> openMemory(std::string data, ReadError& error,
                                                      const std::atomic<bool>* cancel = nullptr);

    // Fills `cells` with the next row and returns true; returns false at the
    // end (error None) or on a failure (error set, e.g. a damaged or
    // truncated sheet, or cancellation). After false, further calls return false.
    virtual bool nextRow(WorkbookRow& cells, ReadError& error) = 0;

    // Formula cells in columns A..G that hold no calculated result (files
    // written by programs that never calculate): they read as empty. Complete
    // once nextRow has returned false. (.xls always stores a result.)
    int64_t formulasWithoutResult() const { return formulasWithoutResult_; }
    // .xls cell records (LABELSST, NUMBER, RK, BOOLERR, MULRK, FORMULA) too
    // short to hold their value, in columns A..G or without a column: they
    // read as empty. Complete once nextRow has returned false.
    int64_t recordsCutShort() const { return recordsCutShort_; }

    // Share of the work done, 0..1: rows read of the total for xls, bytes of
    // the sheet inflated of its uncompressed size for xlsx.
    virtual double progress() const = 0;

protected:
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

    int64_t formulasWithoutResult_ = 0;
    int64_t recordsCutShort_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
};

// What the first bytes of a file say it is: a zip package (read as xlsx), a
// compound file (xls), a bare BIFF worksheet or workbook stream (Excel 2.x to
// 4.0, or BIFF5/8 without a container; read as xls), or none of these. Eight
// bytes are enough; fewer may give None.
enum class WorkbookFormat { None, Xlsx, Xls, BiffStream };
WorkbookFormat workbookFormatOf(std::string_view head);

// The log line about cells read as empty for want of a value:
// "有3个公式单元格没有计算结果、1个单元格记录不完整，按空白读入", either part
// alone when the other count is 0; "" when both are.
std::string blankCellsNote(int64_t formulasWithoutResult, int64_t recordsCutShort);

// The detail of the TooLarge error for text past kMaxWorkbookTextBytes.
std::string textLimitDetail();

}  // namespace vornicle::workbook
