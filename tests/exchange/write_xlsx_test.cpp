// The .xlsx writer on its own: cell texts that XML cannot hold as they are,
// the cell size limit, sheets without data rows, the zip container, and
// write failures. Every file is read back by our own reader and by
// openpyxl (through Python's zip reader too).
#include "test_support.h"
#include "workbook/workbook_reader.h"
#include "workbook/xlsx_text.h"
#include "workbook/xlsx_book_parts.h"
#include "workbook/xlsx_writer.h"
#include "workbook/zip_writer.h"
#include "write_workbook_reader.h"

#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

namespace vornicle {
namespace {

using workbook::WriteError;
using workbook::WriteErrorKind;

using test::Grid;
using test::RowsOf;

// Writes the sheet: titles (row 1 when given), then the rows.
WriteError writeSheet(const std::string& path, const std::vector<std::string>& titles, const Grid& rows,
                      bool writeTitles = true)
{
    auto writer = workbook::makeXlsxWriter(path, workbook::SheetFormat{});
    WriteError e = writer->begin(titles, static_cast<int64_t>(rows.size()), writeTitles);
    for (const auto& row : rows) {
        if (e.failed())
            break;
        const std::vector<std::string_view> cells(row.begin(), row.end());
        e = writer->row(cells);
    }
    if (!e.failed())
        e = writer->finish();
    return e;
}

// Column A of every row, as our own reader gives it.
std::vector<std::string> readColumnA(const std::string& path)
{
    workbook::ReadError error;
    auto reader = workbook::WorkbookReader::open(path, error);
    EXPECT_TRUE(reader) << error.text();
    std::vector<std::string> out;
    if (!reader)
        return out;
    workbook::WorkbookRow row;
    while (reader->nextRow(row, error))
        out.push_back(row[0]);
    EXPECT_FALSE(error) << error.text();
    return out;
}

// Python's zip reader finds every part whole, deflated, CRC right.
void expectSoundZip(const QString& path)
{
    READ_OR_SKIP(zip, QStringList{"zip", path});
    EXPECT_TRUE((*zip)["bad"].isNull()) << (*zip)["bad"].toString().toStdString();
    QStringList names;
    for (const QJsonValue& part : (*zip)["parts"].toArray()) {
        names << part.toArray()[0].toString();
        EXPECT_EQ(part.toArray()[1].toInt(), 8) << "deflated";
    }
    EXPECT_TRUE(names.contains("xl/worksheets/sheet1.xml"));
    EXPECT_TRUE(names.contains("xl/styles.xml"));
    EXPECT_TRUE(names.contains("[Content_Types].xml"));
}

TEST(WriteXlsx, TextsReadBackAsWritten)
{
    // text: what the list holds; escaped: the character data written;
    // plain: what an XML reader that knows no _xHHHH_ escapes sees
    // (openpyxl); read: what our reader (as Excel) gives back.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::string text, escaped, plain, read;
    } cases[] = {
        {"markup", "a & b <c> \"d\" 'e'", "a &amp; b &lt;c&gt; \"d\" 'e'", "a & b <c> \"d\" 'e'", "a & b <c> \"d\" 'e'"},
        {"controls", "\x01x\x08\x0B\x1F", "_x0001_x_x0008__x000B__x001F_", "_x0001_x_x0008__x000B__x001F_",
         "\x01x\x08\x0B\x1F"},
        {"tab, LF kept, CR escaped", "a\tb\nc\rd", "a\tb\nc_x000D_d", "a\tb\nc_x000D_d", "a\tb\nc\rd"},
        {"literal escape", "_x0041_", "_x005F_x0041_", "_x005F_x0041_", "_x0041_"},
        {"escape lookalikes", "_X00ff_ _x12_ _x004G_ __x0020_", "_x005F_X00ff_ _x12_ _x004G_ __x005F_x0020_",
         "_x005F_X00ff_ _x12_ _x004G_ __x005F_x0020_", "_X00ff_ _x12_ _x004G_ __x0020_"},
        {"leading space", "  lead", "  lead", "  lead", "  lead"},
        {"trailing space", "trail ", "trail ", "trail ", "trail "},
        {"CJK", "汉字テスト한국어", "汉字テスト한국어", "汉字テスト한국어", "汉字テスト한국어"},
        {"4-byte UTF-8", "\xF0\x9F\x98\x80\xF0\xA0\x80\x80", "\xF0\x9F\x98\x80\xF0\xA0\x80\x80",
         "\xF0\x9F\x98\x80\xF0\xA0\x80\x80", "\xF0\x9F\x98\x80\xF0\xA0\x80\x80"},
        {"stray byte", "a\xFF" "b", "a" + fffd + "b", "a" + fffd + "b", "a" + fffd + "b"},
        {"overlong and surrogate", "\xC0\x80|\xED\xA0\x80", fffd + "|" + fffd, fffd + "|" + fffd, fffd + "|" + fffd},
        {"cut sequence", "x\xE6\xB1", "x" + fffd + fffd, "x" + fffd + fffd, "x" + fffd + fffd},
        {"noncharacter", "\xEF\xBF\xBE", "_xFFFE_", "_xFFFE_", "\xEF\xBF\xBE"},
    };
    Grid rows;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(workbook::EscapedXlsxText(c.text), c.escaped);
        rows.push_back({c.text});
    }
    const QString path = test::makeTempDir() + "/texts.xlsx";
    const WriteError e = writeSheet(path.toStdString(), {"t"}, rows);
    ASSERT_FALSE(e.failed()) << e.text();

    const std::vector<std::string> ours = readColumnA(path.toStdString());
    ASSERT_EQ(ours.size(), std::size(cases) + 1);
    EXPECT_EQ(ours[0], "t");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ours[i + 1], cases[i].read) << cases[i].what;

    expectSoundZip(path);
    READ_OR_SKIP(json, QStringList{"xlsx", path});
    const Grid theirs = RowsOf(*json);
    ASSERT_EQ(theirs.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(theirs[i + 1], std::vector<std::string>{cases[i].plain}) << cases[i].what;
}

TEST(WriteXlsx, ACellHoldsAtMost32767Utf16UnitsAndLongerTextsAreCut)
{
    auto repeat = [](std::string_view piece, size_t times) {
        std::string s;
        for (size_t i = 0; i < times; ++i)
            s += piece;
        return s;
    };
    // The escaping works on the cut text: seven bytes are written for each
    // control character or literal escape read.
    const struct {
        const char* what;
        std::string text;
        std::string kept;  // as read back
    } cases[] = {
        {"32,767 controls", std::string(32767, '\x01'), std::string(32767, '\x01')},
        {"32,768 controls", std::string(32768, '\x01'), std::string(32767, '\x01')},
        {"literal escapes", repeat("_x0041_", 4681), repeat("_x0041_", 4681)},
        {"literal escapes past the limit", "x" + repeat("_x0041_", 4682), "x" + repeat("_x0041_", 4680) + "_x0041"},
        {"16,383 pairs and two units", repeat("\xF0\x9F\x98\x80", 16383) + "ab",
         repeat("\xF0\x9F\x98\x80", 16383) + "a"},
    };
    const QString dir = test::makeTempDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir + "/cell.xlsx").toStdString();
        const WriteError e = writeSheet(path, {"t"}, {{"short"}, {c.text}});
        ASSERT_FALSE(e.failed()) << e.text();
        EXPECT_TRUE(readColumnA(path) == (std::vector<std::string>{"t", "short", c.kept}));
    }

    // A title too long is cut and counted like any other cell.
    const std::string path = (dir + "/title.xlsx").toStdString();
    auto writer = workbook::makeXlsxWriter(path, workbook::SheetFormat{});
    ASSERT_FALSE(writer->begin({std::string(32768, 't')}, 1, true).failed());
    const std::string_view cells[] = {std::string_view("body")};
    ASSERT_FALSE(writer->row(cells).failed());
    ASSERT_FALSE(writer->finish().failed());
    EXPECT_EQ(writer->cutCells(), 1);
    EXPECT_EQ(readColumnA(path), (std::vector<std::string>{std::string(32767, 't'), "body"}));
}

TEST(WriteXlsx, SheetsWithoutDataRows)
{
    const struct {
        const char* what;
        bool titles;
        Grid rows;
        std::vector<std::string> ours;  // column A as our reader gives it
        Grid theirs;                    // openpyxl's rows
        const char* dimension;          // the used range, as openpyxl states it
    } cases[] = {
        {"titles only", true, {}, {"t1"}, {{"t1", "", "t3"}}, "A1:C1"},
        {"nothing at all", false, {}, {""}, {}, "A1:A1"},  // the file says "A1"
        {"one empty row", false, {{""}}, {""}, {{"", "", ""}}, "A1:C1"},
    };
    const QString dir = test::makeTempDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir + "/empty.xlsx";
        const WriteError e = writeSheet(path.toStdString(), {"t1", "", "t3"}, c.rows, c.titles);
        ASSERT_FALSE(e.failed()) << e.text();
        EXPECT_EQ(readColumnA(path.toStdString()), c.ours);
        expectSoundZip(path);
        READ_OR_SKIP(json, QStringList{"xlsx", path});
        EXPECT_EQ(RowsOf(*json), c.theirs);
        EXPECT_EQ((*json)["dimension"].toString().toStdString(), c.dimension);
    }
}

TEST(WriteXlsx, ASheetLargerThanTheBlocksInFlight)
{
    // Some 10 MB of sheet XML: many blocks pass between the threads and the
    // deflater writes many output blocks.
    Grid rows;
    std::vector<std::string> expected{"n"};
    for (int r = 0; r < 60000; ++r) {
        const std::string n = std::to_string(static_cast<int64_t>(r) * 2654435761 % 1000003);
        rows.push_back({n, "姓名" + std::to_string(r % 977), "部门<" + std::to_string(r % 31) + ">", "", "_x0041_"});
        expected.push_back(n);
    }
    const QString path = test::makeTempDir() + "/many.xlsx";
    const WriteError e = writeSheet(path.toStdString(), {"n", "name", "dept", "empty", "escape"}, rows);
    ASSERT_FALSE(e.failed()) << e.text();
    EXPECT_EQ(readColumnA(path.toStdString()), expected);
    expectSoundZip(path);
}

TEST(WriteXlsx, TheZipsLongFormsReadBack)
{
    // The ZIP64 records are reached with small files by lowering the values
    // the 32- and 16-bit fields are trusted with. The sheet is streamed in
    // pieces and packs to more than one output block (its texts hardly
    // compress). Our reader goes through minizip, which on 64-bit systems
    // never applies a central directory's ZIP64 sizes and offsets (it
    // compares them with (unsigned long)-1); the files with 64-bit fields
    // are read by Python's zip reader and openpyxl.
    const struct {
        const char* what;
        uint64_t limit32, limit16;
        bool ourReader;
    } cases[] = {
        {"plain", workbook::ZipWriter::kLimit32, workbook::ZipWriter::kLimit16, true},
        {"more parts than the 16-bit count", workbook::ZipWriter::kLimit32, 3, true},
        {"the sheet's sizes and the later offsets past 32 bits", 4096, workbook::ZipWriter::kLimit16, false},
        {"every size and offset past 32 bits", 0, workbook::ZipWriter::kLimit16, false},
    };
    Grid rows{{"t"}};
    uint64_t x = 88172645463325252ull;
    for (int r = 0; r < 2000; ++r) {
        std::string text;
        for (int i = 0; i < 800; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            text += static_cast<char>('!' + x % 90);
        }
        rows.push_back({text});
    }
    const QString dir = test::makeTempDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir + "/zip64.xlsx";
        workbook::ZipWriter zip(c.limit32, c.limit16);
        ASSERT_EQ(zip.open(path.toStdString()), 0);
        for (const workbook::BookPart& part : workbook::XlsxBookParts(workbook::SheetFormat{}, 0))
            ASSERT_EQ(zip.addPart(part.name, part.xml), 0);
        ASSERT_EQ(zip.beginPart(workbook::kSheetPartName), 0);
        ASSERT_EQ(zip.write(workbook::XlsxSheetHead(workbook::SheetFormat{}, 1, 2001, 1)), 0);
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::string n = std::to_string(r + 1);
            ASSERT_EQ(zip.write("<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" +
                                workbook::EscapedXlsxText(rows[r][0]) + "</t></is></c></row>"),
                      0);
        }
        ASSERT_EQ(zip.write(workbook::XlsxSheetTail()), 0);
        ASSERT_EQ(zip.endPart(), 0);
        ASSERT_EQ(zip.finish(), 0);

        if (c.ourReader) {
            const std::vector<std::string> columnA = readColumnA(path.toStdString());
            EXPECT_TRUE(columnA.size() == rows.size() && std::equal(columnA.begin(), columnA.end(), rows.begin(),
                                                                    [](const auto& a, const auto& b) { return a == b[0]; }));
        }
        expectSoundZip(path);
        READ_OR_SKIP(json, QStringList{"xlsx", path});
        EXPECT_TRUE(RowsOf(*json) == rows);
    }
}

TEST(WriteXlsx, FailuresSayWhy)
{
    // A folder that does not exist: nothing can be created.
    const QString dir = test::makeTempDir();
    WriteError e = writeSheet((dir + "/missing/x.xlsx").toStdString(), {"a"}, {{"1"}});
    EXPECT_EQ(e.kind, WriteErrorKind::CannotCreate);
    EXPECT_EQ(e.systemError, ENOENT);

    // More rows than begin was told: the used range would be wrong.
    auto writer = workbook::makeXlsxWriter((dir + "/rows.xlsx").toStdString(), workbook::SheetFormat{});
    ASSERT_FALSE(writer->begin({"a"}, 1, true).failed());
    const std::vector<std::string_view> cells{"1"};
    ASSERT_FALSE(writer->row(cells).failed());
    EXPECT_EQ(writer->row(cells).kind, WriteErrorKind::TooManyRows);

    // A full disk, found by the deflating thread while rows still come: the
    // rows or the finish report it.
    if (QFile::exists("/dev/full")) {
        Grid many(200000, std::vector<std::string>{"0123456789abcdef", "fedcba9876543210"});
        e = writeSheet("/dev/full", {"a", "b"}, many);
        EXPECT_EQ(e.kind, WriteErrorKind::CannotWrite);
        EXPECT_EQ(e.systemError, ENOSPC);
    }
}

}  // namespace
}  // namespace vornicle
