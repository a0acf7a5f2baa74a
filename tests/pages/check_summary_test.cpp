// The summary of the check ("汇总"): one case a row, each a small month (and
// register) with the lines it sums up to.
#include "page_fixture.h"

#include "consumption/ambiguous_match.h"

#include <algorithm>
#include <array>
#include <map>

using namespace vornicle;
using namespace vornicle::test;

namespace {

using Line = std::vector<std::string>;
using Lines = std::vector<Line>;

// 编号, 姓名, 部门, 金额, 编号2, 部门2 (empty: NULL).
using Row = std::array<const char*, 6>;

// Runs once per store through INSTANTIATE_ON_BOTH_STORES. addRows passes every cell through
// nullif, so an empty string in a Row is stored as NULL.
class CheckSummaryTest : public StoresPageTest {
protected:
    void addRows(const std::vector<Row>& rows)
    {
        for (const Row& r : rows)
            ASSERT_TRUE(store.ExecuteWithParameters(
                "insert into dlc_record_xf(empno,empname,deptname,empje01,empno1,deptname2) values "
                "(nullif(?,''),nullif(?,''),nullif(?,''),nullif(?,''),nullif(?,''),nullif(?,''))",
                std::vector<std::string>(r.begin(), r.end())));
    }
    // People are inserted without nullif: an empty field here would be stored as an empty string.
    void addPeople(const std::vector<std::array<const char*, 3>>& people)
    {
        for (const auto& p : people)
            ASSERT_TRUE(store.ExecuteWithParameters("insert into hr_employee(empno,empname,deptname) values (?,?,?)",
                                                    std::vector<std::string>(p.begin(), p.end())));
    }
};

// The five 合计 lines always come first, in this order; department lines and the 金额无法识别 line follow.
Lines Totals(Line all, Line matched, Line unmatched, Line repeated, Line ambiguous)
{
    return {all, matched, unmatched, repeated, ambiguous};
}

TEST_P(CheckSummaryTest, SumsUpTheRowsByWhatTheCheckFound)
{
    const struct {
        const char* what;
        std::vector<std::array<const char*, 3>> people;
        std::vector<Row> rows;
        // Passed to RunMatch before summing; the last case uses 2, which fills the rows that have
        // only a name from hr_employee.
        int match;   // 0: none
        Lines lines;
    } cases[] = {
        {"an empty month", {}, {}, 0,
         Totals({"合计", "全部", "0", "0"}, {"合计", "已匹配", "0", "0"}, {"合计", "未匹配", "0", "0"},
                {"合计", "编号重复", "0", "0"}, {"合计", "对应多人", "0", "0"})},
        {"decimals summed exactly", {}, {{"1", "a", "", "0.1", "", ""}, {"2", "b", "", "0.1", "", ""}, {"3", "c", "", "0.10", "", ""}}, 0,
         Totals({"合计", "全部", "3", "0.3"}, {"合计", "已匹配", "0", "0"}, {"合计", "未匹配", "3", "0.3"},
                {"合计", "编号重复", "0", "0"}, {"合计", "对应多人", "0", "0"})},
        {"a 金额 that is not a number counts in rows only, and last",
         {}, {{"1", "a", "", "12.50", "", ""}, {"2", "b", "", "十元", "", ""}, {"3", "c", "", "", "", ""}}, 0,
         [] {
             Lines l = Totals({"合计", "全部", "3", "12.5"}, {"合计", "已匹配", "0", "0"}, {"合计", "未匹配", "3", "12.5"},
                              {"合计", "编号重复", "0", "0"}, {"合计", "对应多人", "0", "0"});
             l.push_back({"合计", "金额无法识别", "2", "0"});
             return l;
         }()},
        {"departments of the matched rows, largest amount first",
         {}, {{"1", "a", "", "5", "1", "后勤"}, {"2", "b", "", "7", "2", "食堂"}, {"3", "c", "", "1", "3", "食堂"},
              {"4", "d", "", "100", "", "财务"}, {"5", "e", "", "5", "5", "人事"}, {"6", "f", "", "2", "6", ""}}, 0,
         [] {
             Lines l = Totals({"合计", "全部", "6", "120"}, {"合计", "已匹配", "5", "20"}, {"合计", "未匹配", "1", "100"},
                              {"合计", "编号重复", "0", "0"}, {"合计", "对应多人", "0", "0"});
             l.push_back({"部门", "食堂", "2", "8"});
             // 人事 and 后勤 tie at 5 and 1 row. Compared byte by byte, 人 is UTF-8 E4 BA BA and 后 is
             // E5 90 8E, so 人事 comes first.
             l.push_back({"部门", "人事", "1", "5"});   // ties: more rows, then the name's bytes
             l.push_back({"部门", "后勤", "1", "5"});
             // Row 6's NULL 部门2 forms its own department with an empty name, last by amount.
             l.push_back({"部门", "", "1", "2"});
             return l;
         }()},
        {"repeated numbers without regard to letter case; no number never repeats",
         {}, {{"A1", "a", "", "1", "", ""}, {"a1", "b", "", "2", "", ""}, {"B2", "c", "", "4", "", ""},
              {"", "d", "", "8", "", ""}, {"", "e", "", "16", "", ""}}, 0,
         Totals({"合计", "全部", "5", "31"}, {"合计", "已匹配", "0", "0"}, {"合计", "未匹配", "5", "31"},
                {"合计", "编号重复", "2", "3"}, {"合计", "对应多人", "0", "0"})},
        {"rows a name match filled from a shared name",
         {{"1001", "王伟", "食堂"}, {"1002", "王伟", "食堂"}, {"2001", "李娜", "人事"}},
         {{"1001", "王伟", "食堂", "12.5", "", ""}, {"", "王伟", "", "15", "", ""}, {"", "李娜", "", "9", "", ""},
          {"", "赵六", "", "1", "", ""}}, 2,
         [] {
             Lines l = Totals({"合计", "全部", "4", "37.5"}, {"合计", "已匹配", "3", "36.5"}, {"合计", "未匹配", "1", "1"},
                              {"合计", "编号重复", "0", "0"}, {"合计", "对应多人", "2", "27.5"});
             l.push_back({"部门", "食堂", "2", "27.5"});
             l.push_back({"部门", "人事", "1", "9"});
             return l;
         }()},
    };
    // Both tables are emptied first, so each case sees only its own people and rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("delete from dlc_record_xf");
        sql("delete from hr_employee");
        addPeople(c.people);
        addRows(c.rows);
        if (c.match != 0) {
            ASSERT_TRUE(RunMatch(ws, c.match));
        }
        CheckSummary summary;
        ASSERT_TRUE(SummarizeConsumptionCheck(ws, summary));
        EXPECT_EQ(summary.Lines(), c.lines);
    }
}

// Dropping the table makes the read fail. The summary must return false and show a message, not
// report all-zero lines as an empty month would.
TEST_P(CheckSummaryTest, ATableThatCannotBeReadIsReportedNotSummedAsEmpty)
{
    addRows({{"1", "a", "", "1", "", ""}});
    sql("DROP TABLE dlc_record_xf");
    CheckSummary summary;
    EXPECT_FALSE(SummarizeConsumptionCheck(ws, summary));
    ASSERT_FALSE(ui.messages.isEmpty());
    EXPECT_TRUE(ui.messages.last().startsWith("无法汇总消费记录")) << ui.messages.last().toStdString();
}

INSTANTIATE_ON_BOTH_STORES(CheckSummaryTest);

// A month on CBC.db large enough that its two halves are read at once, with
// numbers repeated across the halves, departments, marked rows and amounts
// that are not numbers in both: it sums up as the rows do one by one.
class CheckSummaryMonthTest : public PageTest {};

// Hundredths as the summary writes amounts: no trailing zeros.
std::string AmountText(int64_t hundredths)
{
    // Whole units, then the tenths digit, then the hundredths digit only if it is not zero: 1250
    // becomes "12.5", 1205 becomes "12.05" and 1200 becomes "12".
    std::string text = std::to_string(hundredths / 100);
    if (const int64_t rest = hundredths % 100; rest != 0) {
        text += '.' + std::to_string(rest / 10);
        if (rest % 10 != 0)
            text += std::to_string(rest % 10);
    }
    return text;
}

TEST_F(CheckSummaryMonthTest, AMonthReadInTwoHalvesSumsUpAsItsRows)
{
    // 50000 rows past kSplitReadRecords make sure the second half is not empty.
    const int rows = static_cast<int>(RecordStore::kSplitReadRecords) + 50000;
    // Row i and row i + numbers both get number i % numbers. The later row is written with "e", so
    // a repeat differs only in letter case. Row i = numbers itself gets "E0".
    const int numbers = rows - 10000;   // rows past this repeat an early row's number, in other letters
    // Row i: 编号 none on every 97th row, else "E<i % numbers>" ("e…" past
    // `numbers`); 姓名 "名<i % 50>"; 金额 "十元" on every 53rd row, else
    // "<i % 1000>.<(i % 4) * 25>"; matched (编号2 and 部门2 "部门<i % 7>")
    // unless i is a multiple of 3.
    const std::string n = std::to_string(numbers);
    // The rows come from a recursive CTE in SQL, while the expected sums come from the loop below
    // using the same formulas.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows)
        + ") INSERT INTO dlc_record_xf(empno,empname,deptname,empje01,empno1,deptname2) SELECT "
          "CASE WHEN i % 97 = 0 THEN NULL WHEN i > " + n + " THEN 'e' || (i % " + n + ") ELSE 'E' || (i % " + n
        + ") END, '名' || (i % 50), '部', "
          "CASE WHEN i % 53 = 0 THEN '十元' ELSE (i % 1000) || '.' || ((i % 4) * 25) END, "
          "CASE WHEN i % 3 <> 0 THEN 'M' END, CASE WHEN i % 3 <> 0 THEN '部门' || (i % 7) END FROM n");
    // Two people share 名3 and two 名7: a match by name marks their rows.
    sql("insert into hr_employee(empno,empname,deptname) values "
        "('1','名3','x'),('2','名3','y'),('3','名7','x'),('4','名7','z'),('5','名8','x')");
    // Only 名3 and 名7 are shared by two people; 名8 has one person and is not marked.
    ASSERT_TRUE(MarkAmbiguousKeys(store, 2, 1)) << store.LastError();

    struct Sum {
        int64_t rows = 0;
        int64_t hundredths = 0;
    };
    Sum all, matched, unmatched, repeated, ambiguous;
    int64_t unreadable = 0;
    std::map<std::string, Sum> departments;
    // Rows with no number, every 97th, are skipped, so a number repeats only when at least two
    // rows hold it.
    std::map<int, int> held;   // number -> rows holding it
    for (int i = 1; i <= rows; ++i)
        if (i % 97 != 0)
            ++held[i % numbers];
    for (int i = 1; i <= rows; ++i) {
        const bool readable = i % 53 != 0;
        // Hundredths from the SQL's "<i % 1000>.<(i % 4) * 25>": i = 1234 gives "234.50", which is
        // 23400 + 50 = 23450. Every 53rd row is 十元 and adds 0.
        const int64_t amount = readable ? (i % 1000) * 100 + (i % 4) * 25 : 0;
        const auto add = [amount](Sum& s) {
            ++s.rows;
            s.hundredths += amount;
        };
        add(all);
        add(i % 3 != 0 ? matched : unmatched);
        if (i % 3 != 0)
            add(departments["部门" + std::to_string(i % 7)]);
        // i % 50 picks the name, so 3 and 7 are the rows that MarkAmbiguousKeys marked.
        if (i % 50 == 3 || i % 50 == 7)
            add(ambiguous);
        if (i % 97 != 0 && held[i % numbers] >= 2)
            add(repeated);
        unreadable += readable ? 0 : 1;
    }
    const auto line = [](const char* group, const std::string& label, const Sum& s) {
        return Line{group, label, std::to_string(s.rows), AmountText(s.hundredths)};
    };
    Lines expected = Totals(line("合计", "全部", all), line("合计", "已匹配", matched), line("合计", "未匹配", unmatched),
                            line("合计", "编号重复", repeated), line("合计", "对应多人", ambiguous));
    std::vector<std::pair<std::string, Sum>> byAmount(departments.begin(), departments.end());
    // Same order the summary uses: larger amount first, then more rows, then the name's bytes.
    std::sort(byAmount.begin(), byAmount.end(), [](const auto& a, const auto& b) {
        if (a.second.hundredths != b.second.hundredths)
            return a.second.hundredths > b.second.hundredths;
        if (a.second.rows != b.second.rows)
            return a.second.rows > b.second.rows;
        return a.first < b.first;
    });
    for (const auto& [name, sum] : byAmount)
        expected.push_back(line("部门", name, sum));
    // Rows with unreadable amounts also count in every line above with 0; this line lists them
    // last.
    expected.push_back({"合计", "金额无法识别", std::to_string(unreadable), "0"});

    CheckSummary summary;
    ASSERT_TRUE(SummarizeConsumptionCheck(ws, summary));
    EXPECT_EQ(summary.Lines(), expected);
}

}  // namespace
