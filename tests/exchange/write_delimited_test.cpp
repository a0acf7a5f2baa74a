// The delimited text export.
#include "exchange/delimited_writer.h"
#include "lists/report_list.h"
#include "test_support.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>

namespace vornicle {
namespace {

constexpr const char* kConsumptionTitles = "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|";

std::string tempPath(const char* name)
{
    return (test::makeTempDir() + "/" + name).toStdString();
}

void fillConsumption(ReportList& list)
{
    list.appendRow(std::vector<std::string>{"2024/5/1", "8:30:00", "0012", "张三", "财务部", "12.5", "早餐", "0012",
                                            "张三", "财务部", "重复"});
    list.appendRow(std::vector<std::string>{"2024/5/1", "12:00:00", "7", "李四", "", "15", "午餐"});
}

TEST(WriteDelimited, ConsumptionRowsWithoutHeader)
{
    ReportList list(ConsumptionListColumns());
    fillConsumption(list);
    const std::string path = tempPath("out.csv");
    std::vector<std::pair<int, int>> progress;
    const WriteResult r = WriteDelimitedFile(list, path, kConsumptionTitles, "|", false,
                                             [&](int total, int current) { progress.emplace_back(total, current); });
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.columns, 10);
    EXPECT_EQ(r.changedCells, 0);
    EXPECT_EQ(test::readFileBytes(QString::fromStdString(path)),
              "2024/5/1|8:30:00|0012|张三|财务部|12.5|早餐|0012|张三|财务部|\r\n"
              "2024/5/1|12:00:00|7|李四||15|午餐||||\r\n");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}}));
}

TEST(WriteDelimited, HeaderLineAndOtherDelimiter)
{
    ReportList list(ConsumptionListColumns());
    fillConsumption(list);
    const std::string path = tempPath("out.txt");
    EXPECT_EQ(WriteDelimitedFile(list, path, "姓名|missing|金额", ",", true, {}).columns, 3);
    EXPECT_EQ(test::readFileBytes(QString::fromStdString(path)),
              "姓名,missing,金额\r\n张三,,12.5,\r\n李四,,15,\r\n");
}

TEST(WriteDelimited, EveryRowStaysOneLine)
{
    // Cells are written unquoted; a "|", CR or LF (and the delimiter) inside a
    // cell becomes one blank each, and the changed cells are counted.
    const struct {
        std::vector<std::string> cells;
        const char* delimiter;
        const char* line;
        long long changed;
    } cases[] = {
        {{"x|y", "line\r\nbreak \"q\""}, "|", "x y|line  break \"q\"|\r\n", 2},
        {{"张三|", "财务\n部"}, "|", "张三 |财务 部|\r\n", 2},
        {{"\r", "||"}, "|", " |  |\r\n", 2},
        {{"plain", "\"quoted\", text"}, "|", "plain|\"quoted\", text|\r\n", 0},
        {{"a,b", "c|d"}, ",", "a b,c d,\r\n", 2},
        {{"a::b", "c:d"}, "::", "a  b::c:d::\r\n", 1},
        {{"", ""}, "|", "||\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ReportList list({{"a", 50}, {"b", 50}});
        list.appendRow(c.cells);
        const std::string path = tempPath("out.txt");
        const WriteResult r = WriteDelimitedFile(list, path, "a|b", c.delimiter, false, {});
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.changedCells, c.changed);
        EXPECT_EQ(test::readFileBytes(QString::fromStdString(path)), c.line);
    }
}

TEST(WriteDelimited, EmptyListGivesAnEmptyFileAndNoTitlesNoFile)
{
    ReportList list(ConsumptionListColumns());
    const std::string path = tempPath("empty.txt");
    EXPECT_EQ(WriteDelimitedFile(list, path, kConsumptionTitles, "|", false, {}).columns, 10);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
    EXPECT_EQ(test::readFileBytes(QString::fromStdString(path)).size(), 0u);

    const std::string none = tempPath("none.txt");
    EXPECT_EQ(WriteDelimitedFile(list, none, "", "|", true, {}).error.kind, WriteErrorKind::NoColumns);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(none)));
}

TEST(WriteDelimited, ExistingFileIsTruncatedAndLargeListsAreWhole)
{
    ReportList list({{"n", 50}});
    const int rows = 300000;  // several output blocks
    for (int r = 0; r < rows; ++r)
        list.appendRow(std::vector<std::string>{std::to_string(r)});
    const std::string path = tempPath("big.txt");
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(std::string(5000000, 'x').c_str());
    }
    ASSERT_EQ(WriteDelimitedFile(list, path, "n", "|", false, {}).columns, 1);
    std::string expected;
    for (int r = 0; r < rows; ++r)
        expected += std::to_string(r) + "|\r\n";
    EXPECT_EQ(test::readFileBytes(QString::fromStdString(path)), expected);
}

TEST(WriteDelimited, FailuresGiveTheSystemReasonInChinese)
{
    ReportList list(ConsumptionListColumns());
    fillConsumption(list);
    const bool haveFull = QFile::exists("/dev/full");
    const struct {
        std::string path;
        WriteErrorKind kind;
        int systemError;
        const char* text;
    } cases[] = {
        {tempPath("no/such/dir.txt"), WriteErrorKind::CannotCreate, ENOENT, "无法创建文件：文件或文件夹不存在"},
        {haveFull ? "/dev/full" : "", WriteErrorKind::CannotWrite, ENOSPC, "无法写入文件：磁盘已满"},
    };
    for (const auto& c : cases) {
        if (c.path.empty())
            continue;
        SCOPED_TRACE(c.path);
        const WriteResult r = WriteDelimitedFile(list, c.path, kConsumptionTitles, "|", true, {});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error.kind, c.kind);
        EXPECT_EQ(r.error.systemError, c.systemError);
        EXPECT_EQ(r.error.text(), c.text);
    }
}

}  // namespace
}  // namespace vornicle
