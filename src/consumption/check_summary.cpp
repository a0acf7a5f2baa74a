#include "consumption/check_summary.h"

#include "base/ascii.h"
#include "base/key_map.h"
#include "consumption/ambiguous_match.h"
#include "store/record_store.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>

namespace vornicle {

namespace {

void AddTo(SummaryGroup& group, const std::optional<base::ExactDecimal>& amount)
{
    ++group.rows;
    if (amount)
        group.amount.Add(*amount);
}

// What one part of the table (read on its own thread) adds up to; the
// repeated numbers need every row's number first, so each row's number and
// amount are kept for the end.
struct PartSums {
    SummaryGroup all, matched, unmatched, ambiguous;
    int64_t unreadable = 0;
    base::KeyMap departmentAt;                                    // 部门2 -> index in departments
    std::vector<std::pair<std::string, SummaryGroup>> departments;
    base::RepeatedKeys numbers;                                   // folded 编号, one per row that has one
    std::vector<base::ExactDecimal> amounts;                      // beside each number (0 when not a number)
    std::string folded;

    void Row(std::span<const std::string_view> cells, const AmbiguousKeys& marked)
    {
        // cells: empno, empname, deptname, empje01, empno1, deptname2
        std::optional<base::ExactDecimal> amount = base::ExactDecimal::Parse(cells[3]);
        if (amount) {
            base::ExactDecimal sum = all.amount;
            if (!sum.Add(*amount))
                amount.reset();   // beyond what the sum holds: not counted as a number
        }
        if (!amount)
            ++unreadable;
        AddTo(all, amount);
        if (!cells[4].empty()) {
            AddTo(matched, amount);
            bool added = false;
            int64_t& at = departmentAt.Insert(cells[5], added);
            if (added) {
                at = static_cast<int64_t>(departments.size());
                departments.emplace_back(std::string(cells[5]), SummaryGroup());
            }
            AddTo(departments[static_cast<size_t>(at)].second, amount);
        } else {
            AddTo(unmatched, amount);
        }
        if (marked.Holds(cells[0], cells[1], cells[2]))
            AddTo(ambiguous, amount);
        if (!cells[0].empty()) {
            folded.assign(cells[0]);
            for (char& c : folded)
                c = base::AsciiLower(c);
            numbers.Add(folded);
            amounts.push_back(amount.value_or(base::ExactDecimal()));
        }
    }
};

void Merge(SummaryGroup& into, const SummaryGroup& from)
{
    into.rows += from.rows;
    into.amount.Add(from.amount);
}

}  // namespace

bool SummarizeCheck(RecordStore& store, CheckSummary& out)
{
    out = CheckSummary();
    AmbiguousKeys marked;
    if (!marked.Load(store))
        return false;
    // Room for every row in either part: the span of the row ids, two
    // steps down the table, bounds the rows (a save writes them one after
    // another). Pages are taken only as used, and the later part's numbers
    // join the first's without regrowing.
    std::string span;
    const size_t room = store.QueryValue("SELECT (SELECT max(id) FROM dlc_record_xf) - "
                                         "(SELECT min(id) FROM dlc_record_xf) + 1",
                                         {}, span)
                            ? static_cast<size_t>(std::clamp<int64_t>(std::atoll(span.c_str()), 0, int64_t(1) << 24))
                            : 0;
    PartSums parts[2];
    for (PartSums& p : parts) {
        p.numbers.Reserve(room);
        p.amounts.reserve(room);
    }
    static const std::array<const char*, 6> fields = {"empno", "empname", "deptname", "empje01", "empno1", "deptname2"};
    if (!store.ReadTableFields("dlc_record_xf", fields, [&](int part, std::span<const std::string_view> cells) {
            parts[part].Row(cells, marked);
        }))
        return false;

    std::map<std::string, SummaryGroup> departments;
    for (const PartSums& p : parts) {
        Merge(out.all, p.all);
        Merge(out.matched, p.matched);
        Merge(out.unmatched, p.unmatched);
        Merge(out.ambiguous, p.ambiguous);
        out.unreadableAmounts += p.unreadable;
        for (const auto& [name, group] : p.departments)
            Merge(departments[name], group);
    }
    // The numbers held by two rows or more, found by their hashes' order;
    // then their rows' amounts, in the rows' order.
    base::RepeatedKeys& numbers = parts[0].numbers;
    numbers.Append(parts[1].numbers);
    std::vector<char> repeated;
    numbers.Mark(repeated);
    for (size_t i = 0; i < repeated.size(); ++i) {
        if (repeated[i]) {
            const size_t first = parts[0].amounts.size();
            ++out.repeated.rows;
            out.repeated.amount.Add(i < first ? parts[0].amounts[i] : parts[1].amounts[i - first]);
        }
    }

    for (auto& [name, group] : departments)
        out.departments.push_back({name, group});
    std::sort(out.departments.begin(), out.departments.end(),
              [](const CheckSummary::Department& a, const CheckSummary::Department& b) {
                  if (!(a.total.amount == b.total.amount))
                      return b.total.amount < a.total.amount;
                  if (a.total.rows != b.total.rows)
                      return a.total.rows > b.total.rows;
                  return a.name < b.name;
              });
    return true;
}

std::vector<std::vector<std::string>> CheckSummary::Lines() const
{
    std::vector<std::vector<std::string>> lines;
    const auto line = [&lines](const char* group, const std::string& label, const SummaryGroup& g) {
        lines.push_back({group, label, std::to_string(g.rows), g.amount.Text()});
    };
    line("合计", "全部", all);
    line("合计", "已匹配", matched);
    line("合计", "未匹配", unmatched);
    line("合计", "编号重复", repeated);
    line("合计", "对应多人", ambiguous);
    for (const Department& d : departments)
        line("部门", d.name, d.total);
    if (unreadableAmounts > 0)
        lines.push_back({"合计", "金额无法识别", std::to_string(unreadableAmounts), "0"});
    return lines;
}

}  // namespace vornicle
