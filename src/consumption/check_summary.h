#pragma once
// What the check found, summed up ("汇总"): the rows of dlc_record_xf by what
// the check says of them, each group with its total 金额, and the matched
// rows by their 部门2. The "汇总" window shows it and `vornicle-cli summary`
// prints it; both write the same lines.
//
// | group    | label        | rows counted                                                 |
// |----------|--------------|--------------------------------------------------------------|
// | 合计     | 全部         | every row                                                    |
// | 合计     | 已匹配       | 编号2 (empno1) not empty (the view "不为空")                    |
// | 合计     | 未匹配       | the other rows, so 已匹配 + 未匹配 = 全部                         |
// | 合计     | 编号重复     | 编号 (empno) held by more than one row, compared without regard |
// |          |              | to ASCII case; an empty 编号 never counts (the view "编号重复")   |
// | 合计     | 对应多人     | the rows the last match marked (ambiguous_match.h)             |
// | 部门     | each 部门2   | the matched rows of that 部门2 (as stored; "" for none), largest |
// |          |              | amount first (then more rows, then the name's bytes), so their |
// |          |              | rows add up to 已匹配                                            |
// | 合计     | 金额无法识别 | last, only when some 金额 is not a number: those rows, amount 0 |
//
// Amounts are the 金额 (empje01) texts summed exactly as decimals (base/
// exact_decimal.h: a text it does not read as a number, or that the sum can
// no longer hold, counts in its rows but adds nothing to the amount) and are
// written without trailing zeros.
#include "base/exact_decimal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vornicle {

class RecordStore;

// The titles of the lines' four texts, as the exports write them.
inline constexpr const char* kCheckSummaryTitles = "分组|项目|笔数|金额|";

struct SummaryGroup {
    int64_t rows = 0;
    base::ExactDecimal amount;
};

struct CheckSummary {
    SummaryGroup all, matched, unmatched, repeated, ambiguous;
    int64_t unreadableAmounts = 0;   // rows whose 金额 is not a number
    struct Department {
        std::string name;   // 部门2 as stored
        SummaryGroup total;
    };
    std::vector<Department> departments;   // largest amount first

    // The lines in order, each [group, label, rows, amount] as texts.
    std::vector<std::vector<std::string>> Lines() const;
};

// Reads dlc_record_xf (and the mark of ambiguous rows) and sums it up. False
// when a row or the mark cannot be read (the store's LastFailure says why);
// out is then incomplete and must not be shown.
bool SummarizeCheck(RecordStore& store, CheckSummary& out);

}  // namespace vornicle
