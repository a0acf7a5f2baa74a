// The delimited text export: the column map and the progress over a list
// (the writer itself: tests/workbook/delimited_writer_test.cpp).
#include "exchange/export_list_view.h"
#include "lists/report_list.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vornicle {
namespace {

// The ten titles leave out the list's eleventh column, so it is never written.
constexpr const char* kConsumptionTitles = "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|";

std::string tempPath(const char* name)
{
    return (test::makeTempDir() + "/" + name).toStdString();
}

// Expected bytes are converted to GB18030, the encoding the export uses by default.
std::string inGb18030(std::string_view utf8) { return test::TextConverter("UTF-8", "GB18030")(utf8).value_or(""); }

void fillConsumption(ReportList& list)
{
    list.appendRow(std::vector<std::string>{"2024/5/1", "8:30:00", "0012", "张三", "财务部", "12.5", "早餐", "0012",
                                            "张三", "财务部", "重复"});
    list.appendRow(std::vector<std::string>{"2024/5/1", "12:00:00", "7", "李四", "", "15", "午餐"});
}

// Each field is followed by the delimiter and each line ends in CRLF. The short second row is
// padded with empty fields, and progress reports (total, current) once per row.
TEST(WriteDelimited, ConsumptionRowsWithoutHeader)
{
    ReportList list(ConsumptionListColumns());
    fillConsumption(list);
    const std::string path = tempPath("out.csv");
    std::vector<std::pair<int, int>> progress;
    const ExportResult r = ExportListView(list, path, kConsumptionTitles, "|", false,
                                          [&](int total, int current) { progress.emplace_back(total, current); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.changedCells, 0);
    EXPECT_EQ(test::readFileBytes(QString::fromStdString(path)),
              inGb18030("2024/5/1|8:30:00|0012|张三|财务部|12.5|早餐|0012|张三|财务部|\r\n"
                        "2024/5/1|12:00:00|7|李四||15|午餐||||\r\n"));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}}));
}

// The titles choose and order columns by name, and an unknown name writes an empty field. The
// header line is the titles joined by the new delimiter, with no trailing delimiter; every row
// still ends in one.
TEST(WriteDelimited, HeaderLineAndOtherDelimiter)
{
    ReportList list(ConsumptionListColumns());
    fillConsumption(list);
    const std::string path = tempPath("out.txt");
    EXPECT_TRUE(ExportListView(list, path, "姓名|missing|金额", ",", true).ok);
    EXPECT_EQ(test::readFileBytes(QString::fromStdString(path)),
              inGb18030("姓名,missing,金额\r\n张三,,12.5,\r\n李四,,15,\r\n"));
}

}  // namespace
}  // namespace vornicle
