/*
 * Tests the consumption page actions: refresh, the filtered views by combo index, save, clear, and
 * what they do without a database or after the server drops the connection. Each test fills the
 * consumption model, calls a page function with ws, then checks the model's cells, the logged
 * lines, the fake UI's messages and answers, and the stored table. ConsumptionPage runs on both
 * stores. Two more fixtures fix the setup to no database and to the server store.
 */
#include "core/outside_changes.h"
#include "page_fixture.h"

#include <cstdio>

using namespace vornicle;
using namespace vornicle::test;

namespace {

using Row = std::vector<std::string>;

// Column 2 is the number, 3 the name, 4 the department, 7 the matched value and 10 the flag; the
// tests read these through column().
Row consumptionRow(const std::string& number, const std::string& name = "张三", const std::string& dept = "食堂",
                   const std::string& matched = "", const std::string& flag = "")
{
    return {"2020/3/13", "9:05:07", number, name, dept, "12.5", "早餐", matched, "", "", flag};
}

class ConsumptionPage : public StoresPageTest {
protected:
    // fill changes only the model; saveRows then stores it through SaveConsumptionList.
    void fill(const std::vector<Row>& rowsToAdd)
    {
        consumption.clear();
        for (const Row& r : rowsToAdd)
            consumption.appendRow(r);
    }
    void saveRows(const std::vector<Row>& rowsToAdd)
    {
        fill(rowsToAdd);
        ASSERT_TRUE(SaveConsumptionList(ws));
    }
    std::vector<std::string> column(int c) const
    {
        std::vector<std::string> out;
        for (int64_t r = 0; r < consumption.rowCount(); ++r)
            out.emplace_back(consumption.cell(r, c));
        return out;
    }
};

TEST_P(ConsumptionPage, EmptyTableRefreshesAndFiltersToNothing)
{
    RefreshConsumptionList(ws);
    ApplyConsumptionFilter(ws, 0);
    EXPECT_EQ(consumption.rowCount(), 0);
    EXPECT_EQ(logged(), QStringList({"总共刷新到0条记录", "检测到到有0条记录"}));
}

TEST_P(ConsumptionPage, SaveReplacesTheTableAndLogsInOrder)
{
    saveRows({consumptionRow("1001"), consumptionRow("1002")});
    // A second save with three rows leaves exactly those three, so the save replaces the table
    // rather than appending to it.
    saveRows({consumptionRow("1003"), consumptionRow("1004"), consumptionRow("1005")});   // twice: not doubled
    RefreshConsumptionList(ws);
    EXPECT_EQ(column(2), (std::vector<std::string>{"1003", "1004", "1005"}));
    const QStringList lines = logged();
    // The last "数据保存完毕" lies between the delete line of the same save and the count line logged
    // after it.
    const qsizetype done = lines.lastIndexOf("数据保存完毕");
    ASSERT_GT(done, 0);
    EXPECT_EQ(lines[done - 1], "消费记录已全部删除");
    EXPECT_EQ(lines[done + 1], "当前共有0人");   // the created handler ran again
    EXPECT_EQ(ui.captions.last(), "Vornicle连接成功");
    EXPECT_EQ(lines.last(), "总共刷新到3条记录");
}

TEST_P(ConsumptionPage, EmptyCellsAreStoredAsNullSoTheViewsSplitTheRows)
{
    // Empty cells become NULL. View 1 keeps only rows with a matched value; view 2 keeps those
    // without, including the row whose number is empty.
    saveRows({consumptionRow("1001", "张三", "食堂", ""), consumptionRow("1002", "李四", "食堂", "B1002"),
              consumptionRow("", "王五", "", "")});
    struct Case {
        int view;
        std::vector<std::string> numbers;
    } cases[] = {
        {0, {"1001", "1002", ""}},
        {1, {"1002"}},          // 不为空
        {2, {"1001", ""}},      // 过滤空白
    };
    for (const Case& c : cases) {
        ApplyConsumptionFilter(ws, c.view);
        EXPECT_EQ(column(2), c.numbers) << "view " << c.view;
    }
    EXPECT_EQ(logged().last(), "检测到到有2条记录");
}

// A month is read in two parts at once; the list holds every row once, in
// the table's order.
TEST_P(ConsumptionPage, ALargeTableRefreshesWholeInItsOrder)
{
    // Numbers are zero-padded to seven digits so text order matches insertion order. Each store
    // gets its own generator: generate_series on the server, a recursive CTE on the file store.
    const int64_t rows = RecordStore::kSplitReadRecords + 1000;
    if (onServer)
        sql("insert into dlc_record_xf(empno, empname) select lpad(i::text, 7, '0'), '名' || i from generate_series(1, "
            + std::to_string(rows) + ") AS i");
    else
        sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows)
            + ") insert into dlc_record_xf(empno, empname) select printf('%07d', i), '名' || i from n");
    RefreshConsumptionList(ws);
    ASSERT_EQ(consumption.rowCount(), rows);
    const std::vector<std::string> numbers = column(2);
    // Position r must hold r + 1, so a row lost, doubled or moved between the two parts fails
    // here.
    for (int64_t r = 0; r < rows; ++r) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%07lld", static_cast<long long>(r + 1));
        ASSERT_EQ(numbers[static_cast<size_t>(r)], expected) << "row " << r;
    }
    EXPECT_EQ(consumption.cell(rows - 1, 3), "名" + std::to_string(rows));
    EXPECT_EQ(logged().last(), QString("总共刷新到%1条记录").arg(rows));
}

TEST_P(ConsumptionPage, DuplicatesViewShowsEveryCopyOfRepeatedNumbers)
{
    saveRows({consumptionRow("1001"), consumptionRow("1002"), consumptionRow("1001"), consumptionRow("1003"),
              consumptionRow("1001"), consumptionRow("1003")});
    // View 3 keeps all three 1001 rows and both 1003 rows and drops 1002; the numbers are sorted
    // because the view's order is not checked.
    ApplyConsumptionFilter(ws, 3);
    std::vector<std::string> numbers = column(2);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"1001", "1001", "1001", "1003", "1003"}));
}

TEST_P(ConsumptionPage, OtherComboIndexesDoNothing)
{
    saveRows({consumptionRow("1001")});
    const qsizetype before = logged().size();
    // -1 and one past kAmbiguousView are outside the views: nothing is logged and the model keeps
    // its row.
    for (int index : {-1, kAmbiguousView + 1})
        ApplyConsumptionFilter(ws, index);
    EXPECT_EQ(logged().size(), before);
    EXPECT_EQ(consumption.rowCount(), 1);
}

TEST_P(ConsumptionPage, SaveKeepsTheDuplicateFlagColumn)
{
    saveRows({consumptionRow("1001", "张三", "食堂", "", "重复")});
    RefreshConsumptionList(ws);
    EXPECT_EQ(column(10), (std::vector<std::string>{"重复"}));
}

TEST_P(ConsumptionPage, FailedSaveLeavesTheTableAsItWas)
{
    saveRows({consumptionRow("1001"), consumptionRow("1002")});
    // The store refuses only the middle row, after 2001 went in. The old rows survive, so a save
    // either finishes or changes nothing.
    refuseWhen("INSERT", "dlc_record_xf", "NEW.empno='boom'");
    fill({consumptionRow("2001"), consumptionRow("boom"), consumptionRow("2003")});
    const qsizetype before = logged().size();
    EXPECT_FALSE(SaveConsumptionList(ws));
    const QStringList after = logged().mid(before);
    EXPECT_FALSE(after.contains("数据保存完毕"));
    EXPECT_FALSE(after.contains("消费记录已全部删除"));
    ASSERT_FALSE(after.isEmpty());
    EXPECT_TRUE(after.first().startsWith("数据保存失败：")) << after.first().toStdString();
    EXPECT_TRUE(after.first().contains("refused"));
    RefreshConsumptionList(ws);
    EXPECT_EQ(column(2), (std::vector<std::string>{"1001", "1002"}));
}

TEST_P(ConsumptionPage, SavingAFilteredViewAsksFirst)
{
    saveRows({consumptionRow("1001", "张三", "食堂", "B1"), consumptionRow("1002")});
    // View 1 shows one of the two rows. With No, the save stops and returns false, and view 0
    // still shows both.
    ApplyConsumptionFilter(ws, 1);   // shows one of two rows
    ASSERT_EQ(consumption.rowCount(), 1);

    ui.answers = {MessageAnswer::No};
    EXPECT_FALSE(SaveConsumptionList(ws));
    ASSERT_EQ(ui.messages.size(), 1);
    ApplyConsumptionFilter(ws, 0);
    EXPECT_EQ(consumption.rowCount(), 2);   // nothing lost

    ApplyConsumptionFilter(ws, 1);
    ui.answers = {MessageAnswer::Yes};
    // With Yes, only the shown row is saved, and it replaces the whole table.
    EXPECT_TRUE(SaveConsumptionList(ws));
    RefreshConsumptionList(ws);
    EXPECT_EQ(column(2), (std::vector<std::string>{"1001"}));

    // The whole table shown: no question.
    const qsizetype asked = ui.messages.size();
    EXPECT_TRUE(SaveConsumptionList(ws));
    EXPECT_EQ(ui.messages.size(), asked);
}

TEST_P(ConsumptionPage, ClearAsksNamingTheCountThenEmptiesListAndTable)
{
    saveRows({consumptionRow("1001"), consumptionRow("1002")});
    // No keeps both the list and the table.
    ui.answers = {MessageAnswer::No};
    // The question names the table's count, 2. With No, the model and the table both keep their
    // rows.
    ClearConsumptionPage(ws);
    EXPECT_EQ(ui.messages.last(), "清空列表将删除数据库中的2条消费记录，是否继续？");
    EXPECT_EQ(consumption.rowCount(), 2);
    EXPECT_EQ(store.TableRowCount("dlc_record_xf"), 2);

    ui.answers = {MessageAnswer::Yes};
    ClearConsumptionPage(ws);
    EXPECT_EQ(consumption.rowCount(), 0);
    EXPECT_EQ(logged().last(), "消费记录已全部删除");
    RefreshConsumptionList(ws);
    EXPECT_EQ(consumption.rowCount(), 0);

    // An empty table: nothing to lose, nothing asked.
    ui.messages.clear();
    consumption.appendRow(consumptionRow("1003"));
    // The table is empty, so the row that is only in the model is cleared without asking.
    ClearConsumptionPage(ws);
    EXPECT_TRUE(ui.messages.isEmpty());
    EXPECT_EQ(consumption.rowCount(), 0);
}

class ConsumptionPageWithoutDatabase : public PageTest {
protected:
    // Built with false: the store has no database, so each action below meets "没有连接数据库".
    ConsumptionPageWithoutDatabase() : PageTest(false) {}
};

TEST_F(ConsumptionPageWithoutDatabase, ClearRefreshAndSaveFailQuietlyOrSayWhy)
{
    consumption.appendRow(consumptionRow("1001"));
    ClearConsumptionPage(ws);
    EXPECT_EQ(consumption.rowCount(), 0);
    EXPECT_TRUE(logged().isEmpty());

    // Rows that could not be read are not counted as 0 rows.
    RefreshConsumptionList(ws);
    ApplyConsumptionFilter(ws, 0);
    // Three lines: the count -1 from the failed read, then two read failures, each starting
    // "无法读取消费记录：没有连接数据库".
    ASSERT_EQ(logged().size(), 3);
    EXPECT_EQ(logged()[0], "总共刷新到-1条记录");
    for (int i : {1, 2})
        EXPECT_TRUE(logged()[i].startsWith("无法读取消费记录：没有连接数据库")) << logged()[i].toStdString();

    consumption.appendRow(consumptionRow("1001"));
    EXPECT_FALSE(SaveConsumptionList(ws));
    EXPECT_FALSE(logged().contains("数据保存完毕"));
    EXPECT_TRUE(logged().last().startsWith("数据保存失败："));
    // The failure is shown, not only logged; then the reconnect says why.
    ASSERT_EQ(ui.messages.size(), 2);
    EXPECT_TRUE(ui.messages[0].startsWith("数据保存失败：没有连接数据库")) << ui.messages[0].toStdString();
    EXPECT_EQ(ui.messages[1], "没有数据库！");
}

// A server that drops the connection (a restart, a network gone): the
// action that finds out says so, the next one connects again.
class ServerPage : public PageTest {
protected:
    ServerPage() : PageTest(true, StoreKind::Server) {}
};

TEST_F(ServerPage, ADroppedConnectionIsToldThenConnectedAgain)
{
    sql("insert into dlc_record_xf(empno) values ('1001')");
    ASSERT_TRUE(RefreshConsumptionList(ws));
    const auto admin = TestPostgresUrl();
    ASSERT_TRUE(admin);
    std::string error;
    // Through a separate admin connection, every backend on the test database is terminated, which
    // cuts the page's connection.
    ASSERT_TRUE(PostgresQueryValue(*admin,
                                   "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname='"
                                       + PostgresDatabaseName(ws.databasePath.toStdString()) + "'",
                                   &error))
        << error;
    ui.messages.clear();
    // The next refresh fails, names the dropped connection and leaves the store disconnected.
    // ReconnectIfNeeded then connects again, and the row reads back.
    EXPECT_FALSE(RefreshConsumptionList(ws));
    ASSERT_FALSE(ui.messages.isEmpty());
    EXPECT_EQ(ui.messages.last(), QStringLiteral("无法读取消费记录：无法连接数据库服务器（与服务器的连接已断开）"));
    EXPECT_FALSE(store.Connected());
    EXPECT_TRUE(ReconnectIfNeeded(ws));
    EXPECT_TRUE(RefreshConsumptionList(ws));
    EXPECT_EQ(consumption.rowCount(), 1);
}

INSTANTIATE_ON_BOTH_STORES(ConsumptionPage);

}  // namespace
