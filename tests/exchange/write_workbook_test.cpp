// Exported workbooks read back by real readers: openpyxl for .xlsx, xlrd for
// .xls (and its compound-file reader for the container), LibreOffice when present.
#include "workbook/cfb_writer.h"
#include "exchange/export_list_view.h"
#include "lists/report_list.h"
#include "test_support.h"
#include "workbook/xls_writer.h"
#include "workbook/xlsx_writer.h"
#include "write_workbook_reader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace vornicle {
namespace {

// The ten export titles joined by the "|" separator that exportList passes, with a trailing
// separator; they fix how many columns are exported.
constexpr const char* kTitles = "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|";

using test::Grid;
using test::RowsOf;

// Must list the same titles in the same order as kTitles; it is the header row the readers should
// report.
std::vector<std::string> consumptionTitles()
{
    return {"消费日期", "时间", "编号", "姓名", "部门", "金额", "类别", "编号2", "姓名2", "部门2"};
}

// Width 18 as both formats store it: 18 characters and the cell padding.
constexpr double kStoredWidth18 = 4790.0 / 256;

// The formatting every cell of an exported sheet has, written or not; the
// header's cells are white on green.
void expectSheetFormat(const QJsonObject& cell, bool header)
{
    // The reader reports a font as name, size and RGB hex, in that order.
    const QJsonArray font = cell["font"].toArray();
    EXPECT_EQ(font[0].toString(), "微软雅黑");
    EXPECT_EQ(font[1].toDouble(), 11.0);
    EXPECT_EQ(font[2].toString(), header ? "FFFFFF" : "000000");
    // The "@" text format keeps values such as "000123" and "1E+3" as text.
    EXPECT_EQ(cell["format"].toString(), "@");
    if (header)
        EXPECT_EQ(cell["fill"].toString(), "008000");
    else
        EXPECT_TRUE(cell["fill"].isNull());
    EXPECT_EQ(cell["align"].toArray(), (QJsonArray{"center", "center"}));
    EXPECT_EQ(cell["borders"].toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
    EXPECT_EQ(cell["borderColours"].toArray(), (QJsonArray{"000000", "000000", "000000", "000000"}));
}

// The parameter is both the file extension and the reader script's first argument, so each test
// runs once per format.
class WriteWorkbook : public ::testing::TestWithParam<const char*> {
protected:
    // progress is cleared first, so it holds only this export's callbacks; a nullopt writeHeader
    // leaves the export's default.
    QString exportList(const ReportList& list, std::optional<bool> writeHeader = std::nullopt)
    {
        const QString path = test::makeTempDir() + "/out." + GetParam();
        progress.clear();
        const ExportResult r = ExportListView(list, path.toStdString(), kTitles, "|", writeHeader,
                                              [&](int total, int current) { progress.emplace_back(total, current); });
        EXPECT_TRUE(r.ok) << r.error.text();
        return path;
    }
    std::vector<std::pair<int, int>> progress;
};

TEST_P(WriteWorkbook, ValuesAndFormatting)
{
    ReportList list(ConsumptionListColumns());
    const std::vector<std::string> first{"2024/5/1", "8:30:00", "000123", "张三", "财务部", "12.5", "早餐",
                                         "000123", "张三", "财务部", "重复"};
    // Only ten values; "1E+3" could pass for a number and "a|b" holds the title separator, yet
    // both must come back as the same text.
    const std::vector<std::string> second{"2024/5/2", "12:00:00", "7", "李四", "", "1E+3", "a|b", "", "", ""};
    list.appendRow(first);
    list.appendRow(second);

    const QString path = exportList(list);
    // One callback per data row with the total, the header not counted: two rows give (2,1) then
    // (2,2).
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}}));
    READ_OR_SKIP(json, QStringList{GetParam(), path});
    Grid expected{consumptionTitles(), first, second};
    expected[1].pop_back();  // the last column is not exported
    EXPECT_EQ(RowsOf(*json), expected);

    const QJsonArray cells = (*json)["cells"].toArray();
    // Three rows, the header and two data rows, and every one of the ten cells is reported, the
    // empty ones too.
    ASSERT_EQ(cells.size(), 3);
    for (int r = 0; r < 3; ++r) {
        const QJsonArray row = cells[r].toArray();
        ASSERT_EQ(row.size(), 10);
        for (int c = 0; c < 10; ++c) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + std::to_string(c + 1));
            const QJsonObject cell = row[c].toObject();
            EXPECT_EQ(cell["type"].toString(), "text");
            expectSheetFormat(cell, r == 0);
        }
    }
    const QJsonArray widths = (*json)["columnWidths"].toArray();
    ASSERT_EQ(widths.size(), 10);
    for (const QJsonValue& w : widths)
        EXPECT_EQ(w.toDouble(), kStoredWidth18);
    for (const QJsonValue& h : (*json)["rowHeights"].toArray())
        EXPECT_EQ(h.toDouble(), 20.0);
    // Checked only when the reader's output includes a dimension.
    if (json->contains("dimension")) {  // the formatted columns do not widen the used range
        EXPECT_EQ((*json)["dimension"].toString(), "A1:J3");
    }
}

TEST_P(WriteWorkbook, TheSheetWriterCarriesTheFormatItIsGiven)
{
    // The export's look is one choice of the flow; the writers take any
    // (colours of the standard palette, so that the .xls shows them exactly).
    workbook::SheetFormat format;
    format.fontName = "宋体";
    format.fontSize = 12;
    // Colours are 0xRRGGBB and come back as the same six hex digits, as the checks below expect.
    format.fontColor = 0x000080;
    format.headerFill = 0xFF0000;
    format.headerFontColor = 0xFFFF00;
    format.headerColumnWidth = 10;
    format.rowHeight = 15;
    const QString path = test::makeTempDir() + "/format." + GetParam();
    // The writers are built directly here, bypassing ExportListView, so the format comes only from
    // this SheetFormat.
    auto writer = std::string_view(GetParam()) == "xls"
                      ? workbook::makeXlsWriter(path.toStdString(), format)
                      : workbook::makeXlsxWriter(path.toStdString(), format);
    const std::vector<std::string_view> cells{"1", "2"};
    // Each step's error is checked, and a failure stops the test before any reading.
    ASSERT_FALSE(writer->begin({"a", "b"}, 1, true).failed());
    ASSERT_FALSE(writer->row(cells).failed());
    ASSERT_FALSE(writer->finish().failed());

    READ_OR_SKIP(json, QStringList{GetParam(), path});
    EXPECT_EQ(RowsOf(*json), (Grid{{"a", "b"}, {"1", "2"}}));
    const QJsonArray rows = (*json)["cells"].toArray();
    ASSERT_EQ(rows.size(), 2);
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        // Only the first cell of each row is checked for font and fill.
        const QJsonObject cell = rows[r].toArray()[0].toObject();
        const QJsonArray font = cell["font"].toArray();
        EXPECT_EQ(font[0].toString(), "宋体");
        EXPECT_EQ(font[1].toDouble(), 12.0);
        EXPECT_EQ(font[2].toString(), r == 0 ? "FFFF00" : "000080");
        if (r == 0)
            EXPECT_EQ(cell["fill"].toString(), "FF0000");
        else
            EXPECT_TRUE(cell["fill"].isNull());
    }
    const QJsonArray widths = (*json)["columnWidths"].toArray();
    ASSERT_EQ(widths.size(), 2);
    for (const QJsonValue& w : widths)
        EXPECT_EQ(w.toDouble(), 2742.0 / 256);  // 10 characters and the cell padding
    for (const QJsonValue& h : (*json)["rowHeights"].toArray())
        EXPECT_EQ(h.toDouble(), 15.0);
}

TEST_P(WriteWorkbook, CellsBelowAndBesideTheDataAreFormattedToo)
{
    // The whole sheet has the font, the text format and the borders; the
    // header's columns are 18 wide below the data as well.
    for (bool header : {true, false}) {
        SCOPED_TRACE(header ? "with header" : "without header");
        ReportList list(ConsumptionListColumns());
        // The row fills only three of the columns; every other cell checked below holds no data.
        list.appendRow(std::vector<std::string>{"2024/5/1", "8:30:00", "000123"});
        READ_OR_SKIP(json, QStringList{GetParam(), exportList(list, header)});
        const QJsonArray below = (*json)["below"].toArray();
        ASSERT_EQ(below.size(), 13);  // columns 1 to 12 and 200
        for (int i = 0; i < below.size(); ++i) {
            SCOPED_TRACE("column index " + std::to_string(i));
            ASSERT_TRUE(below[i].isObject());
            const QJsonObject cell = below[i].toObject();
            expectSheetFormat(cell, false);
            // Widths appear only with a header, and only for its ten columns; without one, no
            // column has a width.
            if (header && i < 10)
                EXPECT_EQ(cell["width"].toDouble(), kStoredWidth18);
            else
                EXPECT_TRUE(cell["width"].isNull());
        }
    }
}

TEST_P(WriteWorkbook, EmptyListGivesTheHeaderRowOnly)
{
    ReportList list(ConsumptionListColumns());
    READ_OR_SKIP(json, QStringList{GetParam(), exportList(list)});
    // Even with no rows, the default export writes the header.
    EXPECT_EQ(RowsOf(*json), Grid{consumptionTitles()});
}

TEST_P(WriteWorkbook, WithoutHeader)
{
    ReportList list(ConsumptionListColumns());
    list.appendRow(std::vector<std::string>{"a", "b", "c"});
    READ_OR_SKIP(json, QStringList{GetParam(), exportList(list, false)});
    // A short row is padded with empty cells up to the ten title columns.
    EXPECT_EQ(RowsOf(*json), (Grid{{"a", "b", "c", "", "", "", "", "", "", ""}}));
    for (const QJsonValue& w : (*json)["columnWidths"].toArray())
        EXPECT_TRUE(w.isNull());
}

TEST_P(WriteWorkbook, ManyAndLongStrings)
{
    // Enough distinct text to spread the .xls string table over many records,
    // with single strings longer than a record, both 8-bit and 16-bit.
    ReportList list({{"t", 50}});
    Grid expected{{"t"}};
    std::string chinese;
    // Alternating two characters 5000 times gives 15000 bytes of three-byte UTF-8.
    for (int i = 0; i < 5000; ++i)
        chinese += (i % 2) ? "汉" : "字";
    // The emoji lies outside the Basic Multilingual Plane, so it takes a surrogate pair in UTF-16;
    // the last entry repeats the first with one letter added.
    const std::vector<std::string> specials{chinese, std::string(9000, 'x'), "é" + std::string(8300, 'y'),
                                            "\xF0\x9F\x98\x80 emoji", chinese + "z"};
    for (int r = 0; r < 3000; ++r) {
        // Every seventh row takes the specials in turn, so they repeat (r=35 is specials[0]
        // again). Other rows mix a prefix, a number and padding: r=1 gives "名字" + 7919%3001=1917 +
        // one 'a', that is "名字1917a".
        std::string text = (r % 7 == 0) ? specials[static_cast<size_t>(r / 7) % specials.size()]
                                        : (r % 2 ? "名字" : "name") + std::to_string(r * 7919 % 3001) +
                                              std::string(static_cast<size_t>(r % 37), r % 2 ? 'a' : 'b');
        list.appendRow(std::vector<std::string>{text});
        expected.push_back({text});
    }
    const QString path = test::makeTempDir() + "/long." + GetParam();
    const ExportResult r = ExportListView(list, path.toStdString(), "t");
    ASSERT_TRUE(r.ok) << r.error.text();
    READ_OR_SKIP(json, QStringList{GetParam(), path});
    EXPECT_EQ(RowsOf(*json), expected);
}

// Blocks count all rows written, the header included, in groups of 32. So 100 rows and a header
// make 101 rows and 4 blocks, 32 rows and a header make 2, and no rows without a header make 0.
TEST(WriteXls, RowBlocksAreIndexed)
{
    // INDEX and DBCELL let Excel find the rows of each block of 32.
    const struct {
        int rows;
        bool header;
        int blocks;
    } cases[] = {{0, true, 1}, {31, true, 1}, {32, true, 2}, {100, true, 4}, {64, false, 2}, {0, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.header ? " rows and header" : " rows"));
        ReportList list(ConsumptionListColumns());
        for (int r = 0; r < c.rows; ++r)
            list.appendRow(std::vector<std::string>{"d", r % 3 ? "" : "t", std::to_string(r)});
        const QString path = test::makeTempDir() + "/i.xls";
        ASSERT_TRUE(ExportListView(list, path.toStdString(), kTitles, "|", c.header).ok);
        // The script's "xls-index" mode reports the number of blocks and any problems it found in
        // the index.
        READ_OR_SKIP(json, QStringList{"xls-index", path});
        EXPECT_EQ((*json)["blocks"].toInt(), c.blocks);
        EXPECT_EQ((*json)["problems"].toArray(), QJsonArray());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriteWorkbook, ::testing::Values("xlsx", "xls"));

TEST(WriteCompoundFile, StreamsOfAnySizeReadBack)
{
    const QString dir = test::makeTempDir();
    // The sizes run from 10 bytes to 10 MiB.
    for (size_t size : {size_t(10), size_t(4096), size_t(100000), size_t(10) << 20}) {
        SCOPED_TRACE(size);
        std::string stream(size, '\0');
        // The fixed seed makes the bytes the same on every run; each byte is the top eight bits of
        // the state.
        uint32_t x = 12345;
        for (char& c : stream) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        const QString path = dir + "/f" + QString::number(size) + ".xls";
        const workbook::WriteError error = workbook::writeCompoundFile(path.toStdString(), "Workbook", stream);
        ASSERT_FALSE(error.failed()) << error.text();
        // Short streams are padded up to the mini-stream cutoff.
        if (stream.size() < 4096)
            stream.resize(4096, '\0');
        READ_OR_SKIP(json, QStringList{"stream", path, "Workbook"});
        // The 10-byte stream is now compared as 4096 bytes, its zero padding included.
        EXPECT_EQ((*json)["size"].toInt(), static_cast<int>(stream.size()));
        // Both sides give the MD5 as lowercase hex, so the strings compare directly.
        EXPECT_EQ((*json)["md5"].toString(),
                  QCryptographicHash::hash(QByteArray(stream.data(), static_cast<qsizetype>(stream.size())),
                                           QCryptographicHash::Md5)
                      .toHex());
    }
}

TEST(WriteWorkbookLibreOffice, ConvertsBackToTheSameRows)
{
    // Unlike the Python readers, a missing LibreOffice is checked here, before anything is
    // written.
    const QString office = QStandardPaths::findExecutable("soffice");
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    ReportList list(ConsumptionListColumns());
    list.appendRow(std::vector<std::string>{"2024/5/1", "8:30:00", "000123", "张三", "", "12.5", "早餐"});
    const QString dir = test::makeTempDir();
    for (const char* ext : {"xlsx", "xls"}) {
        SCOPED_TRACE(ext);
        const QString path = dir + "/lo_" + ext + "." + ext;
        ASSERT_TRUE(ExportListView(list, path.toStdString(), kTitles).ok);
        QProcess p;
        // A user profile inside the temp directory keeps the conversion apart from any profile
        // already in use.
        p.start(office, {"--headless", "-env:UserInstallation=file://" + dir + "/profile", "--convert-to",
                         "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", dir + "/csv_" + ext, path});
        // A conversion still running after three minutes ends the test, not just this format.
        ASSERT_TRUE(p.waitForFinished(180000));
        const std::string csv = test::readFileBytes(dir + "/csv_" + ext + "/lo_" + ext + ".csv");
        // The row gives seven values, so the empty department and the last three columns appear as
        // empty fields.
        EXPECT_EQ(csv, "消费日期,时间,编号,姓名,部门,金额,类别,编号2,姓名2,部门2\n"
                       "2024/5/1,8:30:00,000123,张三,,12.5,早餐,,,\n");
    }
}

}  // namespace
}  // namespace vornicle
