#include "lists/report_list.h"

#include <QSignalSpy>
#include <array>
#include <gtest/gtest.h>

using namespace vornicle;

namespace {

ReportList threeColumns()
{
    return ReportList({{"a", 10}, {"b", 20}, {"c", 30}});
}

}  // namespace

TEST(ReportList, CellsRoundTripIncludingEmptyLongAndUnicode)
{
    ReportList list = threeColumns();
    const std::string longText(70000, 'x');
    list.appendRow(std::vector<std::string>{"张三", "", longText});
    list.appendRow(std::vector<std::string>{"1", "2"});                 // missing cell is empty
    list.appendRow(std::vector<std::string>{"p", "q", "r", "dropped"});  // extra cell not kept
    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(list.cell(0, 0), "张三");
    EXPECT_EQ(list.cell(0, 1), "");
    EXPECT_EQ(list.cell(0, 2), longText);
    EXPECT_EQ(list.cell(1, 2), "");
    EXPECT_EQ(list.cell(2, 2), "r");
    EXPECT_EQ(list.cell(3, 0), "");   // out of range reads empty
    EXPECT_EQ(list.cell(0, 3), "");
    // A whole row at once reads what the cells read.
    std::vector<std::string_view> row{"stale"};
    for (int64_t r = 0; r < list.rowCount(); ++r) {
        list.rowCells(r, row);
        ASSERT_EQ(row.size(), 3u);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(row[static_cast<size_t>(c)], list.cell(r, c)) << r << "," << c;
    }
    list.rowCells(3, row);
    EXPECT_TRUE(row.empty());
}

TEST(ReportList, SetCellRemoveRowAndClear)
{
    ReportList list = threeColumns();
    for (int i = 0; i < 5; ++i)
        list.appendRow(std::vector<std::string>{std::to_string(i), "b", "c"});
    list.setCell(2, 1, "changed");
    list.setCell(2, 1, list.cell(2, 0));   // a text that points into the row itself
    list.setCell(9, 0, "ignored");
    EXPECT_EQ(list.cell(2, 1), "2");
    list.removeRow(0);
    ASSERT_EQ(list.rowCount(), 4);
    EXPECT_EQ(list.cell(0, 0), "1");
    EXPECT_EQ(list.cell(1, 1), "2");
    list.clear();
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.appendRow(), 0);
    EXPECT_EQ(list.cell(0, 0), "");
}

TEST(ReportList, ManyRewritesStayReadable)
{
    // Rewriting cells again and again makes the storage compact itself.
    ReportList list = threeColumns();
    for (int i = 0; i < 1000; ++i)
        list.appendRow(std::vector<std::string>{"r" + std::to_string(i), "", ""});
    const std::string big(100000, 'y');
    for (int round = 0; round < 800; ++round)
        list.setCell(round % 1000, 2, big + std::to_string(round));
    EXPECT_EQ(list.cell(999, 0), "r999");
    EXPECT_EQ(list.cell(799, 2), big + "799");
    EXPECT_LT(list.storageBytes(), size_t(300) << 20);
}

TEST(ReportList, ModelShowsTitlesAndCells)
{
    ReportList list(ConsumptionListColumns());
    ASSERT_EQ(list.columnCount(), 11);
    EXPECT_EQ(list.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("消费日期"));
    EXPECT_EQ(list.headerData(10, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("重复"));
    EXPECT_EQ(list.columnWidth(4), 200);
    list.appendRow(std::vector<std::string>{"2020/3/13", "9:05:07", "1001", "张三"});
    EXPECT_EQ(list.data(list.index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("张三"));
    ReportList personnel(PersonnelListColumns());
    ASSERT_EQ(personnel.columnCount(), 4);
    EXPECT_EQ(personnel.columnTitle(3), "卡类别");
}

TEST(ReportList, BatchAnnouncesOneResetInsteadOfRowInserts)
{
    ReportList list = threeColumns();
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    {
        ListBatch batch(list);
        for (int i = 0; i < 100; ++i)
            list.appendRow();
    }
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(reset.count(), 1);
    list.appendRow();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(list.rowCount(QModelIndex()), 101);
}

TEST(ReportList, AppendRowsAnnouncesOneInsertion)
{
    ReportList list = threeColumns();
    list.appendRow(std::vector<std::string>{"first", "", ""});
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    std::vector<std::array<std::string, 7>> batch(3);
    batch[0][0] = "a";
    batch[2][2] = "c";
    batch[2][5] = "beyond the columns";
    list.appendRows(batch);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    EXPECT_EQ(list.rowCount(), 4);
    EXPECT_EQ(list.cell(1, 0), "a");
    EXPECT_EQ(list.cell(3, 2), "c");
}

// Rows encoded apart join the list whole, after its rows, and the list goes
// on as before: more rows, rewrites and removals of the rows taken.
TEST(ReportList, RowsEncodedApartJoinTheListWhole)
{
    ReportList list = threeColumns();
    list.appendRow(std::vector<std::string>{"first", "", ""});
    EncodedRows apart(list.columnCount());
    const std::string long1k(1000, 'x');   // 6,000 rows of 1 KB span two chunks
    for (int i = 0; i < 6000; ++i) {
        const std::string n = std::to_string(i);
        const std::string_view cells[] = {n, long1k, "行"};
        apart.append(cells);
    }
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    list.appendRows(std::move(apart));
    EXPECT_EQ(apart.size(), 0);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 6000);
    list.appendRow(std::vector<std::string>{"last", "b", "c"});
    list.setCell(3, 1, "rewritten");
    list.removeRow(1);
    ASSERT_EQ(list.rowCount(), 6001);
    EXPECT_EQ(list.cell(0, 0), "first");
    EXPECT_EQ(list.cell(1, 0), "1");
    EXPECT_EQ(list.cell(2, 1), "rewritten");
    EXPECT_EQ(list.cell(2, 2), "行");
    EXPECT_EQ(list.cell(5999, 0), "5999");
    EXPECT_EQ(list.cell(5999, 1), long1k);
    EXPECT_EQ(list.cell(6000, 0), "last");
    EXPECT_EQ(list.cell(6000, 2), "c");
}

// A rewrite replaces the cells from a column on, row by row in order; the
// other cells stay, rows it did not reach stay whole, and once every row is
// rewritten the old storage is gone: the list holds one copy of itself, not
// two. Rows whose blocks lie out of order (rewritten cells, rows joined from
// apart) are rewritten as well as any.
TEST(ReportList, ARewriteReplacesTheLaterCellsRowByRow)
{
    const std::string long1k(1000, 'x');   // 20,000 rows of 1 KB: five chunks
    struct Case {
        const char* name;
        int64_t rewritten;   // rows given new cells before the rewrite goes
        bool scattered;      // some blocks rewritten and joined from apart first
    } cases[] = {
        {"every row", 20000, false},
        {"every row, blocks out of order", 20000, true},
        {"the first half", 10000, true},
        {"none", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportList list = threeColumns();
        const int64_t rows = 20000;
        EncodedRows apart(list.columnCount());
        for (int64_t i = 0; i < rows; ++i) {
            const std::string n = std::to_string(i);
            const std::string_view cells[] = {n, long1k, "old"};
            if (c.scattered && i >= rows / 2)
                apart.append(cells);
            else
                list.appendRow(cells);
        }
        list.appendRows(std::move(apart));
        if (c.scattered)
            for (int64_t i = 0; i < rows; i += 97)
                list.setCell(i, 1, "moved" + std::to_string(i));
        const size_t oneCopy = list.storageBytes();
        const uint64_t before = list.generation();
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        {
            ListRewrite rewrite(list);
            while (rewrite.next() < c.rewritten) {
                const std::string n = "new" + std::to_string(rewrite.next());
                const std::string_view cells[] = {n, "dropped"};   // past the last column
                rewrite.replace(2, cells);
            }
        }
        EXPECT_EQ(reset.count(), 1);
        EXPECT_NE(list.generation(), before);
        ASSERT_EQ(list.rowCount(), rows);
        for (int64_t i = 0; i < rows; ++i) {
            ASSERT_EQ(list.cell(i, 0), std::to_string(i)) << i;
            ASSERT_EQ(list.cell(i, 1), c.scattered && i % 97 == 0 ? "moved" + std::to_string(i) : long1k) << i;
            ASSERT_EQ(list.cell(i, 2), i < c.rewritten ? "new" + std::to_string(i) : "old") << i;
        }
        if (c.rewritten == rows) {
            EXPECT_LE(list.storageBytes(), oneCopy + (size_t(4) << 20));
        }
        // The list goes on as before.
        list.setCell(rows - 1, 2, "after");
        list.appendRow(std::vector<std::string>{"last", "b", "c"});
        EXPECT_EQ(list.cell(rows - 1, 2), "after");
        EXPECT_EQ(list.cell(rows, 0), "last");
        EXPECT_EQ(list.cell(0, 0), "0");
    }
}
