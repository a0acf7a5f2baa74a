// The workbook reader on small fixture workbooks (tests/data/read_*, made by
// tests/data/make_read_fixtures.py, and sheets built here): cell kinds and
// their texts, the used range, both formats, the XML forms of a sheet, and
// files that must be refused with a reason.
#include "workbook/cell_text.h"
#include "workbook/workbook_reader.h"
#include "workbook/xlsx_xml_pump.h"
#include "workbook/xlsx_xml_scanner.h"
#include "xml_event_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using vornicle::workbook::ReadError;
using vornicle::workbook::ReadErrorKind;
using vornicle::workbook::WorkbookReader;
using vornicle::workbook::WorkbookRow;
using vornicle::workbook::WorkbookFormat;
using vornicle::workbook::workbookFormatOf;

namespace {

std::string fixture(const std::string& name) { return std::string(VORNICLE_TEST_DATA) + "/" + name; }

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Read {
    ReadError error;  // from open or from nextRow
    std::vector<WorkbookRow> rows;
    std::string format;  // "xlsx" or "xls", from the first bytes
};

std::string formatName(std::string_view bytes)
{
    switch (workbookFormatOf(bytes.substr(0, 8))) {
    case WorkbookFormat::Xlsx:
        return "xlsx";
    case WorkbookFormat::Xls:
    case WorkbookFormat::BiffStream:
        return "xls";
    case WorkbookFormat::None:
        break;
    }
    return "none";
}

Read drain(std::unique_ptr<WorkbookReader> reader, ReadError error)
{
    Read r;
    r.error = error;
    if (!reader)
        return r;
    WorkbookRow row;
    while (reader->nextRow(row, r.error))
        r.rows.push_back(row);
    return r;
}

Read readFile(const std::string& name)
{
    ReadError error;
    auto reader = WorkbookReader::open(fixture(name), error);
    Read r = drain(std::move(reader), error);
    r.format = formatName(fileBytes(fixture(name)));
    return r;
}

WorkbookRow row(std::initializer_list<const char*> cells)
{
    WorkbookRow r;
    size_t i = 0;
    for (const char* c : cells)
        r[i++] = c;
    return r;
}

const WorkbookRow kEmpty{};

// The same sheet written as xlsx by openpyxl and as xls (BIFF8) by LibreOffice.
const std::vector<WorkbookRow> kKinds = {
    row({"text", "number", "date", "time", "bool", "error", "tab"}),
    row({"abc", "12.5", "2024/5/2", "11:00:00", "True", "", "a\tb"}),
    row({"000123", "123", "2009/5/7 11:01:02", "0:00:00", "False", "", "\tx\t"}),
    row({" spaced ", "1.23456789012346E+17", "2024/5/2", "12:00:00", "", "", ""}),
    row({"多行\n文本", "0", "0.3", "1E-05", "", "", ""}),
    row({"", "69.99", "45000", "45000", "1900/1/1 12:00:00", "", ""}),
    kEmpty,  // a value past column G only
};

const std::vector<WorkbookRow> kBlankTop = {kEmpty, kEmpty, row({"", "first"}), kEmpty, row({"", "", "5"})};

const std::vector<WorkbookRow> k1904 = {row({"2024/5/2 8:30:00"}), row({"1904/1/1"})};

struct Case {
    const char* file;
    const char* format;
    std::vector<WorkbookRow> rows;
};

class ReadWorkbook : public ::testing::TestWithParam<Case> {};

TEST_P(ReadWorkbook, GivesTheTextsOfColumnsAToG)
{
    const Case& c = GetParam();
    const Read r = readFile(c.file);
    ASSERT_FALSE(r.error) << r.error.text();
    EXPECT_EQ(r.format, c.format);
    ASSERT_EQ(r.rows.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i)
        for (size_t col = 0; col < 7; ++col)
            EXPECT_EQ(r.rows[i][col], c.rows[i][col]) << "row " << i + 1 << " column " << char('A' + col);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadWorkbook,
    ::testing::Values(
        Case{"read_kinds.xlsx", "xlsx", kKinds},
        Case{"read_kinds.xls", "xls", kKinds},
        Case{"read_blank_top.xlsx", "xlsx", kBlankTop},
        Case{"read_blank_top.xls", "xls", kBlankTop},
        Case{"read_1904.xlsx", "xlsx", k1904},
        Case{"read_1904.xls", "xls", k1904},
        // An empty sheet (one styled cell) reads as one empty row.
        Case{"read_empty.xlsx", "xlsx", {kEmpty}},
        Case{"read_header_only.xlsx", "xlsx", {row({"日期", "时间", "编号", "姓名", "部门", "金额", "类别"})}},
        // x: prefixes, a chart sheet listed first, the worksheet part named Daten.XML behind an
        // absolute, differently cased target; rich and phonetic runs, _xHHHH_ escapes, inline
        // strings, formula results (string, none, error), booleans, date formats, the
        // 1900 leap-year serials, an ISO date cell, and an empty text past G that is no value.
        Case{"read_handmade.xlsx", "xlsx",
             {row({"shared", "rich text ", "漢字", "line\rbreak_x", "", "", ""}),
              row({" in line ", "ab", "shared!", "", "", "True", "False"}), kEmpty,
              row({"2024/5/1 12:00:00", "", "60", "2024/5/1", "2021/1/1 10:10:10", "1900/2/28", "-1"})}},
        // Rows and cells without r= follow the previous ones.
        Case{"read_no_r.xlsx", "xlsx",
             {row({"1", "b"}), kEmpty, row({"", "2"}), kEmpty, row({"", "", "", "4", "5"})}},
        // Stored (not deflated) parts, no sharedStrings.xml, no styles.xml.
        Case{"read_stored.xlsx", "xlsx", {kEmpty, row({"", "7"})}},
        // BIFF8 records LibreOffice rarely writes: SST split by CONTINUE with a switch from 8- to
        // 16-bit characters, RK forms, MULRK, BOOLERR, FORMULA with STRING, bool and number results.
        Case{"read_records.xls", "xls",
             {row({"short", "xxxxxxxxxxxxxxxxxxxx中文"}), row({"1234", "12.5", "3.5"}),
              row({"2024/5/1", "-7", "2024/5/1 12:00:00", "2024/5/1 6:00:00", "0.3"}),
              row({"True", "", "公式", "False", "99.5"}), kEmpty}},
        // BIFF5 with code page 1251 and a custom date format.
        Case{"read_biff5.xls", "xls", {row({"Привет", "мир"}), row({"12.5", "2024/5/1", "ответ"})}},
        // Excel 4.0 and 2.x worksheet streams without a compound file: formats numbered in order.
        Case{"read_biff4.xls", "xls",
             {row({"Café", "12.5", "2024/5/2 12:00:00"}), row({"42", "True", "result"}), kEmpty, kEmpty}},
        Case{"read_biff2.xls", "xls", {row({"old", "7"}), row({"2024/5/1", "False"})}},
        // Hostile but readable, in linear time: 200,000 number formats x 200,000 cell formats
        // (the last of a duplicated format id wins); 50,000 chart sheets before the worksheet.
        Case{"read_styles_many.xlsx", "xlsx", {row({"2024/5/1"})}},
        Case{"read_many_sheets.xlsx", "xlsx", {row({"5"})}},
        // Formulas never calculated read as empty (see FormulasWithoutAResultAreCounted).
        Case{"read_formulas_no_result.xlsx", "xlsx", {row({"", "", "", "4"}), row({"2"})}}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

const char kTextLimit[] = "工作簿超出读取限制：单元格文本总量超过256MB（可能是大量单元格重复引用同一段长文本）";

struct Refusal {
    const char* file;
    const char* text;  // what the operator reads (the whole text, or its start up to "：")
};

class RefuseWorkbook : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefuseWorkbook, NamesTheReasonInChinese)
{
    const Refusal& c = GetParam();
    const Read r = readFile(c.file);
    EXPECT_EQ(r.error.text().substr(0, std::string(c.text).size()), c.text) << r.error.text();
    // The same bytes from memory give the same answer.
    ReadError error;
    auto reader = WorkbookReader::openMemory(fileBytes(fixture(c.file)), error);
    const Read m = drain(std::move(reader), error);
    EXPECT_EQ(m.error.kind, r.error.kind);
    EXPECT_EQ(m.error.text(), r.error.text());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RefuseWorkbook,
    ::testing::Values(Refusal{"read_text.xls", "不是Excel工作簿（既不是xlsx也不是xls）"},
                      Refusal{"read_random.xlsx", "不是Excel工作簿（既不是xlsx也不是xls）"},
                      Refusal{"read_truncated.xlsx", "文件已损坏：不是完整的zip压缩包"},
                      Refusal{"read_encrypted.xls", "工作簿已加密（有密码保护）"},
                      Refusal{"read_encrypted.xlsx", "工作簿已加密（有密码保护）"},
                      Refusal{"read_backwards.xlsx", "文件已损坏：工作表的行顺序颠倒"},
                      Refusal{"read_bad_sst_index.xlsx", "文件已损坏：共享字符串编号超出范围"},
                      Refusal{"read_malformed.xlsx", "文件已损坏：xl/worksheets/sheet1.xml的XML格式错误（第"},
                      Refusal{"read_deep.xlsx", "文件已损坏：XML嵌套层数过多"},
                      Refusal{"read_doctype.xlsx", "文件已损坏：XML中含有不允许的文档类型声明（DOCTYPE）"},
                      // Every cell points at one long shared string: refused once the texts
                      // handed out pass the limit, not after gigabytes of copies.
                      Refusal{"read_sst_repeat.xlsx", kTextLimit}, Refusal{"read_sst_repeat.xls", kTextLimit},
                      // Inflation bombs, refused before a byte is inflated; a part that holds more
                      // than its declared size is cut there and fails its checksum.
                      Refusal{"read_bomb_sheet.xlsx", "工作簿超出读取限制：xl/worksheets/sheet1.xml从"},
                      Refusal{"read_bomb_sst.xlsx", "工作簿超出读取限制：xl/sharedstrings.xml从"},
                      Refusal{"read_lying_size.xlsx", "文件已损坏：校验和不符"},
                      // An Excel 4.0 workbook (several sheets in one stream) is not read.
                      Refusal{"read_biff4_workbook.xls", "Excel 4.0及更早的格式，请另存为xlsx"}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(ReadWorkbookFile, MissingFileNamesTheSystemError)
{
    ReadError error;
    EXPECT_EQ(WorkbookReader::open(fixture("no_such_file.xlsx"), error), nullptr);
    EXPECT_EQ(error.kind, ReadErrorKind::System);
    EXPECT_EQ(error.text(), "文件或文件夹不存在");
}

TEST(ReadWorkbookFile, ChecksumMismatchFailsAtTheEndOfTheSheet)
{
    // A stored part whose bytes were altered after the checksum was taken.
    std::string bytes = fileBytes(fixture("read_stored.xlsx"));
    const size_t at = bytes.find("<v>7</v>");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = '8';
    ReadError error;
    auto reader = WorkbookReader::openMemory(bytes, error);
    const Read r = drain(std::move(reader), error);
    EXPECT_EQ(r.error.text(), "文件已损坏：校验和不符");
}

TEST(ReadWorkbookFile, PartsOverTheSizeLimitsAreRefusedBeforeUnpacking)
{
    // The package claims that sharedStrings.xml unpacks to 2 GiB.
    std::string bytes = fileBytes(fixture("read_handmade.xlsx"));
    const std::string name = "xl/sharedStrings.xml";
    size_t at = 0;
    bool patched = false;
    while ((at = bytes.find("PK\x01\x02", at)) != std::string::npos) {
        if (bytes.compare(at + 46, name.size(), name) == 0) {
            bytes.replace(at + 24, 4, std::string("\x00\x00\x00\x80", 4));
            patched = true;
        }
        at += 4;
    }
    ASSERT_TRUE(patched);
    ReadError error;
    EXPECT_EQ(WorkbookReader::openMemory(bytes, error), nullptr);
    EXPECT_EQ(error.kind, ReadErrorKind::TooLarge) << error.text();
    EXPECT_EQ(error.text().rfind("工作簿超出读取限制：xl/sharedstrings.xml解压后有", 0), 0u) << error.text();
}

// Rewrites a 32-bit field of one part's headers, the local one (at localAt)
// and the central one (at centralAt), as a damaged or forged package would.
struct HeaderPatch {
    const char* what;
    size_t localAt;
    size_t centralAt;
    int64_t delta;  // added to the field
};

uint32_t le32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

void putLe32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Offset of the named part's local header (signature, name at +30) or
// central header (name at +46); npos when absent.
size_t headerOf(const std::string& b, const std::string& sig, size_t nameAt, const std::string& name)
{
    for (size_t at = 0; (at = b.find(sig, at)) != std::string::npos; ++at)
        if (b.compare(at + nameAt, name.size(), name) == 0)
            return at;
    return std::string::npos;
}

TEST(ReadWorkbookFile, DeflatedPartsAreCheckedAgainstTheirHeaders)
{
    const std::string name = "xl/sharedStrings.xml";
    const std::string original = fileBytes(fixture("read_handmade.xlsx"));
    const size_t local = headerOf(original, std::string("PK\x03\x04", 4), 30, name);
    const size_t central = headerOf(original, std::string("PK\x01\x02", 4), 46, name);
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    ASSERT_EQ(original[local + 8], 8) << "the part must be deflated";

    struct Case {
        HeaderPatch patch;
        const char* text;
    };
    const Case cases[] = {
        {{"CRC-32", 14, 16, 1}, "文件已损坏：校验和不符"},
        {{"unpacked size one short: cut there", 22, 24, -1}, "文件已损坏：校验和不符"},
        {{"unpacked size one long: ends early", 22, 24, 1}, "文件已损坏：校验和不符"},
        {{"packed bytes cut: the stream has no end", 18, 20, -20}, "文件已损坏：压缩数据错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch.what);
        std::string bytes = original;
        for (size_t at : {local + c.patch.localAt, central + c.patch.centralAt})
            putLe32(bytes, at, static_cast<uint32_t>(le32(bytes, at) + c.patch.delta));
        ReadError error;
        auto reader = WorkbookReader::openMemory(bytes, error);
        const Read r = drain(std::move(reader), error);
        EXPECT_EQ(r.error.kind, ReadErrorKind::Damaged) << r.error.text();
        EXPECT_EQ(r.error.text(), c.text);
    }

    // A first block of the reserved type 3: not a deflate stream at all.
    std::string bytes = original;
    const size_t data = local + 30 + name.size() + (static_cast<unsigned char>(original[local + 28]) |
                                                    static_cast<unsigned char>(original[local + 29]) << 8);
    bytes[data] = static_cast<char>(0x07);
    ReadError error;
    auto reader = WorkbookReader::openMemory(bytes, error);
    const Read r = drain(std::move(reader), error);
    EXPECT_EQ(r.error.text(), "文件已损坏：压缩数据错误");
}

TEST(ReadWorkbookFile, CancelFlagStopsTheReading)
{
    for (const char* file : {"read_kinds.xlsx", "read_kinds.xls"}) {
        SCOPED_TRACE(file);
        ReadError error;
        std::atomic<bool> cancel{false};
        auto reader = WorkbookReader::open(fixture(file), error, &cancel);
        ASSERT_NE(reader, nullptr) << error.text();
        WorkbookRow row;
        ASSERT_TRUE(reader->nextRow(row, error));
        cancel = true;
        EXPECT_FALSE(reader->nextRow(row, error));
        EXPECT_TRUE(error.cancelled());
        EXPECT_FALSE(reader->nextRow(row, error));
    }
}

TEST(ReadWorkbookFile, CancelIsHonouredWhileOpening)
{
    // The flag is set before the reading starts: the workbook part, the styles,
    // the shared strings and the whole .xls are read while opening.
    for (const char* file : {"read_kinds.xlsx", "read_styles_many.xlsx", "read_kinds.xls", "read_sst_repeat.xls",
                             "read_biff4.xls"}) {
        SCOPED_TRACE(file);
        ReadError error;
        std::atomic<bool> cancel{true};
        EXPECT_EQ(WorkbookReader::open(fixture(file), error, &cancel), nullptr);
        EXPECT_TRUE(error.cancelled()) << error.text();
    }
}

TEST(ReadWorkbookFile, FormulasWithoutAResultAreCounted)
{
    // A1, B1 (a text formula) and C1 (an empty value) hold no result; D1 holds
    // one, E1 a calculated empty text; H1 lies past G and is not read.
    ReadError error;
    auto reader = WorkbookReader::open(fixture("read_formulas_no_result.xlsx"), error);
    ASSERT_NE(reader, nullptr) << error.text();
    WorkbookRow row;
    while (reader->nextRow(row, error)) {
    }
    EXPECT_FALSE(error) << error.text();
    EXPECT_EQ(reader->formulasWithoutResult(), 3);
    // Workbooks that were calculated have none.
    for (const char* file : {"read_handmade.xlsx", "read_kinds.xlsx"}) {
        auto calculated = WorkbookReader::open(fixture(file), error);
        ASSERT_NE(calculated, nullptr) << error.text();
        while (calculated->nextRow(row, error)) {
        }
        EXPECT_EQ(calculated->formulasWithoutResult(), file == std::string("read_handmade.xlsx") ? 1 : 0) << file;
    }
}

TEST(ReadError, KindsReadInChinese)
{
    using vornicle::workbook::CfbError;
    using vornicle::workbook::CfbErrorKind;
    EXPECT_EQ(ReadError{}.text(), "");
    EXPECT_FALSE(ReadError{});
    EXPECT_EQ(ReadError::of(ReadErrorKind::NotWorkbook).text(), "不是Excel工作簿（既不是xlsx也不是xls）");
    EXPECT_EQ(ReadError::of(ReadErrorKind::Encrypted).text(), "工作簿已加密（有密码保护）");
    EXPECT_EQ(ReadError::of(ReadErrorKind::OldFormat).text(), "Excel 4.0及更早的格式，请另存为xlsx");
    EXPECT_EQ(ReadError::system(ENOSPC).text(), "磁盘已满");
    EXPECT_TRUE(ReadError::of(ReadErrorKind::Cancelled).cancelled());
    // The .xls error keeps the compound file's own error under it.
    const ReadError e = ReadError::fromCompound(CfbError{CfbErrorKind::Truncated, "Workbook"});
    EXPECT_EQ(e.kind, ReadErrorKind::Damaged);
    EXPECT_EQ(e.compound.kind, CfbErrorKind::Truncated);
    EXPECT_EQ(e.text(), "文件已损坏：复合文档被截断（Workbook）");
}

TEST(ReadWorkbookFile, ProgressGrowsToOne)
{
    for (const char* file : {"read_kinds.xlsx", "read_kinds.xls"}) {
        SCOPED_TRACE(file);
        ReadError error;
        auto reader = WorkbookReader::open(fixture(file), error);
        ASSERT_NE(reader, nullptr) << error.text();
        double last = reader->progress();
        EXPECT_GE(last, 0.0);
        WorkbookRow row;
        while (reader->nextRow(row, error)) {
            EXPECT_GE(reader->progress(), last);
            last = reader->progress();
        }
        EXPECT_FALSE(error) << error.text();
        EXPECT_DOUBLE_EQ(reader->progress(), 1.0);
    }
}

// Conversions that the fixtures reach only in part.
TEST(CellText, Numbers)
{
    using vornicle::workbook::numberText;
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.5"}, {12.50, "12.5"}, {100, "100"}, {69.989999999999995, "69.99"},
        {310101195608230980.0, "3.10101195608231E+17"}, {1e15, "1E+15"}, {999999999999999, "999999999999999"},
        {0.1 + 0.2, "0.3"}, {1e-5, "1E-05"}, {3.14159265358979e-300, "3.14159265358979E-300"},
        {-0.0, "0"}, {-12.34, "-12.34"}, {0.0001, "0.0001"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(numberText(value), text) << value;
    EXPECT_EQ(numberText(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(numberText(std::numeric_limits<double>::infinity()), "");
}

TEST(CellText, Dates)
{
    using vornicle::workbook::dateText;
    struct C {
        double serial;
        bool d1904;
        const char* text;
    };
    const C cases[] = {
        {45413.999999999, false, "2024/5/2"},   // rounds to midnight before splitting
        {45413.99999, false, "2024/5/1 23:59:59"},
        {0.458333333333, false, "11:00:00"},    // time only
        {0.999999999, false, "0:00:00"},        // a time that rounds up to midnight
        {61, false, "1900/3/1"},
        {1, false, "1900/1/1"},
        {60, false, "60"},                      // 1900-02-29 never was
        {-1, false, "-1"},
        {2958466, false, "2958466"},            // past 9999-12-31
        {2958465, false, "9999/12/31"},
        {0, true, "1904/1/1"},
        {0.5, true, "1904/1/1 12:00:00"},
        {43952.354166666, true, "2024/5/2 8:30:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dateText(c.serial, c.d1904), c.text) << c.serial;
}

TEST(CellText, DateFormats)
{
    using vornicle::workbook::isBuiltinDateFormat;
    using vornicle::workbook::isDateFormatCode;
    for (int id : {14, 22, 27, 31, 36, 45, 47, 50, 58})
        EXPECT_TRUE(isBuiltinDateFormat(id)) << id;
    for (int id : {0, 1, 13, 23, 26, 37, 44, 48, 49, 59, 164})
        EXPECT_FALSE(isBuiltinDateFormat(id)) << id;
    for (const char* code : {"yyyy/m/d", "h:mm", "[h]:mm:ss", "[ss]", "yyyy\"年\"m\"月\"d\"日\"", "[$-409]mmm-yy",
                             "D", "m/d/yyyy;@"})
        EXPECT_TRUE(isDateFormatCode(code)) << code;
    for (const char* code : {"General", "0.00", "\"Date: \"0", "[Red]0.00", "0.00E+00", "#,##0_);(#,##0)",
                             "\\d0", "0;\"ymd\""})
        EXPECT_FALSE(isDateFormatCode(code)) << code;
}

TEST(CellText, IsoDatesAndEscapes)
{
    std::string out;
    EXPECT_TRUE(vornicle::workbook::isoDateText("2021-01-01", out));
    EXPECT_EQ(out, "2021/1/1");
    EXPECT_TRUE(vornicle::workbook::isoDateText("2021-01-01T10:10:10.6", out));
    EXPECT_EQ(out, "2021/1/1 10:10:11");
    EXPECT_TRUE(vornicle::workbook::isoDateText("10:10:10", out));
    EXPECT_EQ(out, "10:10:10");
    EXPECT_FALSE(vornicle::workbook::isoDateText("yesterday", out));

    const struct {
        const char* in;
        const char* out;
    } escapes[] = {
        {"a_x000D_b_x005F_x000D__xD83D__xDE00__xZZZZ_", "a\rb_x000D_\xF0\x9F\x98\x80_xZZZZ_"},
        {"_xD83D_z_xDE00_", "\xEF\xBF\xBDz\xEF\xBF\xBD"},  // lone surrogates
        {"_xD83D__x0041_", "\xEF\xBF\xBD" "A"},             // a high surrogate before a non-surrogate
        {"end_x004", "end_x004"},                             // cut short
    };
    for (const auto& e : escapes) {
        std::string s = e.in;
        vornicle::workbook::decodeXmlEscapes(s);
        EXPECT_EQ(s, e.out) << e.in;
    }
}

// The XML scanner, part by part: the events a handler gets (start tags with
// their attributes, end tags, the text between) for the forms a worksheet
// may take, the same from expat, and the same whatever the chunks it comes in.
using vornicle::workbook::xlsx::XmlScanner;

using vornicle::workbook::xlsx::XmlEventLog;

struct Scanned {
    std::string log;  // the events, or "refused (line N)", or "foreign"
    bool operator==(const Scanned&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Scanned& s) { return out << s.log; }
};

// Feeds xml to the scanner in chunks of `chunk` bytes (0: one chunk), each in
// a buffer of its own so that a read past it is caught; or split once at `at`.
Scanned scanXml(const std::string& xml, size_t chunk, size_t at = std::string::npos)
{
    XmlEventLog h;
    XmlScanner scanner(h);
    std::vector<std::string> pieces;
    if (at != std::string::npos) {
        pieces = {xml.substr(0, at), xml.substr(at)};
    } else if (chunk == 0) {
        pieces = {xml};
    } else {
        for (size_t i = 0; i < xml.size(); i += chunk)
            pieces.push_back(xml.substr(i, chunk));
    }
    pieces.emplace_back();  // the end, as the pump gives it
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::vector<char> buf(pieces[i].begin(), pieces[i].end());
        const XmlScanner::Status st = scanner.feed(buf.data(), buf.size(), i + 1 == pieces.size());
        if (st == XmlScanner::Status::Foreign)
            return {"foreign"};
        if (st == XmlScanner::Status::Error)
            return {h.error ? "refused: " + h.error.text() : "refused (line " + std::to_string(scanner.errorLine()) + ")"};
    }
    h.flush();
    return {h.log};
}

Scanned expatXml(const std::string& xml)
{
    XmlEventLog h;
    const auto read = vornicle::workbook::xlsx::readWithExpat(xml, h);
    if (h.error)
        return {"refused: " + h.error.text()};
    if (!read.ok)
        return {"refused (line " + std::to_string(read.line) + ")"};
    h.flush();
    return {h.log};
}

struct XmlCase {
    const char* what;
    std::string xml;
    std::string events;  // "refused (line N)" for a document expat refuses
};

using namespace std::string_literals;

const XmlCase kXmlCases[] = {
    {"namespace prefixes", R"(<x:worksheet xmlns:x="urn:s"><x:sheetData><x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>)",
     R"(<x:worksheet xmlns:x="urn:s"><x:sheetData><x:row r="1"><x:c r="A1" t="s"><x:v>[0]</x:v></x:c></x:row></x:sheetData></x:worksheet>)"},
    {"attribute order, quotes, white space", "<c s = '3'\n t=\"n\"\tr='B2' ></c >",
     R"(<c s="3" t="n" r="B2"></c>)"},
    {"quotes inside values", R"(<c a="it's" b='say "hi"' c="&gt;"/>)", R"(<c a="it's" b="say "hi"" c=">"></c>)"},
    {"named entities", "<t>&lt;&gt;&amp;&quot;&apos;</t>", "<t>[<>&\"']</t>"},
    {"character references", "<t>&#65;&#x42;&#x4E2D;&#128512;&#x1F600;&#0000065;&#13;</t>",
     "<t>[AB\xE4\xB8\xAD\xF0\x9F\x98\x80\xF0\x9F\x98\x80" "A\r]</t>"},
    {"attribute values: references, white space to spaces", "<a v=\"x&#10;y&#9;z\r\nw\tq\nr&amp;\"/>",
     "<a v=\"x\ny\tz w q r&\"></a>"},
    {"CDATA, with markup and a bracket run", "<t><![CDATA[a<b>&amp;\r\n]]]]></t>", "<t>[a<b>&amp;\n]]]</t>"},
    {"comments and PIs inside sheetData",
     "<sheetData><!-- a - b --><row><?pi data?><c/><?p?><!----></row></sheetData>",
     "<sheetData><row><c></c></row></sheetData>"},
    {"self-closing elements", R"(<row><c r="A1"/><c><v/><is><t/></is></c></row>)",
     R"(<row><c r="A1"></c><c><v></v><is><t></t></is></c></row>)"},
    {"BOM and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone='yes' ?>\r\n<a>x</a>\n",
     "<a>[x]</a>"},
    {"line ends in text", "<t>a\r\nb\rc\nd\r\r\n</t>", "<t>[a\nb\nc\nd\n\n]</t>"},
    {"multibyte characters", "<t>\xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x98\x80\xC3\xA9\xEF\xBF\xBD</t>",
     "<t>[\xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x98\x80\xC3\xA9\xEF\xBF\xBD]</t>"},
    {"brackets and > in text", "<t>a]]b>c]] ></t>", "<t>[a]]b>c]] >]</t>"},
    {"rich text runs, phonetic runs, xml:space",
     R"(<is><r><rPr><b/></rPr><t xml:space="preserve">rich </t></r><r><t>text</t></r><rPh sb="0"><t>x</t></rPh></is>)",
     R"(<is><r><rPr><b></b></rPr><t xml:space="preserve">[rich ]</t></r><r><t>[text]</t></r><rPh sb="0"><t>[x]</t></rPh></is>)"},
    {"white space and comments around the root", " \r\n<!-- c --><?pi?>\n<a/> <!-- e -->\n<?pi x?>\r\n",
     "<a></a>"},
    {"names with digits, dots, dashes, non-ASCII", "<a.b-c_1 x:y-z.0=\"1\"><\xE5\x90\x8D/></a.b-c_1>",
     "<a.b-c_1 x:y-z.0=\"1\"><\xE5\x90\x8D></\xE5\x90\x8D></a.b-c_1>"},
    {"DOCTYPE", "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
     "refused: 文件已损坏：XML中含有不允许的文档类型声明（DOCTYPE）"},
    // Refused, with the line of the fault.
    {"mismatched end tag", "<a>\n<b>\n</a>", "refused (line 3)"},
    // Each fault on the line expat names: the tag's for some, the fault's own for others.
    {"mismatched end tag over lines", "<a>\n</b\n\n>", "refused (line 2)"},
    {"duplicate attribute over lines", "<a\nx='1'\ny='2'\nx='3'/>", "refused (line 4)"},
    {"control character in a value over lines", "<a\nx='1\n\x01'/>", "refused (line 3)"},
    {"unknown entity in a value over lines", "<a\nx='\n&foo;'/>", "refused (line 1)"},
    {"reference to NUL in a value over lines", "<a\n\n x='&#0;'/>", "refused (line 3)"},
    {"unknown entity in a value before a bad character", "<a x='&ap;\n\n\x01'/>", "refused (line 3)"},
    {"unknown entity in a value before a duplicate", "<a\nx='&ap;'\nx='1'/>", "refused (line 1)"},
    {"duplicate before an unknown entity in a value", "<a\nx='1'\nx='&ap;'/>", "refused (line 3)"},
    {"-- in a comment over lines", "<a><!--\n\n--x--></a>", "refused (line 3)"},
    {"a second root over lines", "<a/>\n<b\n\n/>", "refused (line 2)"},
    {"a bad encoding name over lines", "<?xml version='1.0'\n\nencoding='x y'?><a/>", "refused (line 3)"},
    {"end of input inside a cell", "<a><c r=\"A1\"><v>1</v>", "refused (line 1)"},
    {"end of input inside a tag", "<a>\n<c r=\"A1", "refused (line 2)"},
    {"end of input inside an entity", "<a>&am", "refused (line 1)"},
    {"end of input inside a value over lines", "<a>\n<b x='1\n2", "refused (line 2)"},
    {"end of input inside a PI", "<a>\n<?p \n", "refused (line 2)"},
    {"end of input inside CDATA", "<a>\n<![CDATA[\nx", "refused (line 3)"},
    {"end of input inside CDATA after a CR", "<a>\n<![CDATA[\nx\r", "refused (line 3)"},
    {"declaration never closed, a NUL after it", "<?xml version='1.0'\n<a>\n"s + '\0' + "</a>", "refused (line 3)"},
    {"declaration with a bad value", "<?xml version=0.'1'?>\n<a/>", "refused (line 1)"},
    {"end of input inside a comment", "<a><!-- x", "refused (line 1)"},
    {"unknown entity", "<a>\r\n&foo;</a>", "refused (line 2)"},
    {"reference to NUL", "<a>&#0;</a>", "refused (line 1)"},
    {"reference to a surrogate", "<a>&#xD800;</a>", "refused (line 1)"},
    {"reference past U+10FFFF", "<a>&#x110000;</a>", "refused (line 1)"},
    {"&#X is no reference", "<a>&#X41;</a>", "refused (line 1)"},
    {"reference without digits", "<a>&#x;</a>", "refused (line 1)"},
    {"bare ampersand", "<a>a & b</a>", "refused (line 1)"},
    {"unterminated entity in a value", "<a v=\"&lt\"/>", "refused (line 1)"},
    {"]]> in text", "<a>x]]>y</a>", "refused (line 1)"},
    {"-- inside a comment", "<a><!-- a -- b --></a>", "refused (line 1)"},
    {"bad UTF-8", "<a>\xC3\x28</a>", "refused (line 1)"},
    {"overlong UTF-8", "<a>\xC0\xAF</a>", "refused (line 1)"},
    {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>", "refused (line 1)"},
    {"U+FFFF", "<a>\xEF\xBF\xBF</a>", "refused (line 1)"},
    {"UTF-8 cut off at the end", "<a>\xE4\xB8", "refused (line 1)"},
    {"a comment cut off in a bad UTF-8 sequence", "<a><!-- c\n\r\xF1o>", "refused (line 1)"},
    {"control character", "<a>\n\x01</a>", "refused (line 2)"},
    {"duplicate attribute", "<a x=\"1\" x='2'/>", "refused (line 1)"},
    {"< in a value", "<a x=\"<\"/>", "refused (line 1)"},
    {"no space between attributes", "<a x=\"1\"y=\"2\"/>", "refused (line 1)"},
    {"unquoted value", "<a x=1/>", "refused (line 1)"},
    {"a second root", "<a/>\n<b/>", "refused (line 2)"},
    {"text after the root", "<a/>x", "refused (line 1)"},
    {"text before the root", "x<a/>", "refused (line 1)"},
    {"empty document", "", "refused (line 1)"},
    {"only white space", " \n ", "refused (line 2)"},
    {"ending in CRs", "<a>\r\r\r", "refused (line 3)"},
    {"only CRs", "\r\r", "refused (line 3)"},
    {"only CR LFs", "\r\n\r\n", "refused (line 3)"},
    {"end tag without a start", "</a>", "refused (line 1)"},
    {"a misplaced declaration", "<a><?xml version=\"1.0\"?></a>", "refused (line 1)"},
    {"CDATA outside the root", "<![CDATA[x]]><a/>", "refused (line 1)"},
    {"space inside />", "<a/ >", "refused (line 1)"},
    {"space after <", "< a/>", "refused (line 1)"},
    {"declaration without a version", "<?xml encoding=\"UTF-8\"?><a/>", "refused (line 1)"},
    {"declaration with an empty encoding", "<?xml version=\"1.0\" encoding=\"\"?><a/>", "refused (line 1)"},
    {"declaration in the wrong order", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"utf-8\"?><a/>",
     "refused (line 1)"},
};

TEST(XmlScanner, GivesTheEventsExpatGivesInAnyChunks)
{
    for (const XmlCase& c : kXmlCases) {
        SCOPED_TRACE(c.what);
        const Scanned whole = scanXml(c.xml, 0);
        EXPECT_EQ(whole.log, c.events);
        EXPECT_EQ(expatXml(c.xml).log, c.events) << "expat";
        EXPECT_EQ(scanXml(c.xml, 1), whole) << "in 1-byte chunks";
        EXPECT_EQ(scanXml(c.xml, 3), whole) << "in 3-byte chunks";
        for (size_t at = 0; at <= c.xml.size(); ++at)
            EXPECT_EQ(scanXml(c.xml, 0, at), whole) << "split at " << at;
    }
}

TEST(XmlScanner, AnItemKeptOverChunksIsLimited)
{
    // A tag of 8 MB over 256 KB chunks is read; one that is still open past
    // the limit is refused there.
    for (const size_t valueBytes : {size_t(8) << 20, vornicle::workbook::xlsx::kMaxMarkup + (size_t(1) << 20)}) {
        const std::string xml = "<a><b v=\"" + std::string(valueBytes, 'x') + "\"/></a>";
        XmlEventLog h;
        XmlScanner scanner(h);
        XmlScanner::Status st = XmlScanner::Status::Ok;
        for (size_t at = 0; at <= xml.size() && st == XmlScanner::Status::Ok; at += 256 * 1024) {
            std::vector<char> buf(xml.begin() + static_cast<long>(std::min(at, xml.size())),
                                  xml.begin() + static_cast<long>(std::min(at + 256 * 1024, xml.size())));
            st = scanner.feed(buf.data(), buf.size(), buf.empty());
        }
        if (valueBytes < vornicle::workbook::xlsx::kMaxMarkup) {
            EXPECT_EQ(st, XmlScanner::Status::Ok);
            EXPECT_EQ(h.log.size(), std::string("<a><b v=\"\"></b></a>").size() + valueBytes);
        } else {
            EXPECT_EQ(st, XmlScanner::Status::Error);
            EXPECT_EQ(h.error.text(), "工作簿超出读取限制：XML中单个标记超过16MB");
        }
    }
}

TEST(XmlScanner, OtherEncodingsAreLeftToExpat)
{
    for (const std::string& s : {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>"s,
                                 "<?xml version='1.0' encoding='UTF-16'?><a/>"s, "\xFF\xFE<\0a\0/\0>\0"s,
                                 "\xFE\xFF\0<\0a\0/\0>"s, "<\0a\0/\0>\0"s}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(scanXml(s, 0).log, "foreign");
        EXPECT_EQ(scanXml(s, 1).log, "foreign");
    }
}

// A workbook built here, its parts stored (not deflated): [name, content].
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& parts)
{
    auto crc32 = [](const std::string& s) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : s) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string zip, dir;
    for (const auto& [name, data] : parts) {
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        const uint32_t crc = crc32(data);
        const uint32_t size = static_cast<uint32_t>(data.size());
        const uint32_t nameLen = static_cast<uint32_t>(name.size());
        le(zip, 0x04034b50, 4), le(zip, 20, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 4);
        le(zip, crc, 4), le(zip, size, 4), le(zip, size, 4), le(zip, nameLen, 2), le(zip, 0, 2);
        zip += name + data;
        le(dir, 0x02014b50, 4), le(dir, 20, 2), le(dir, 20, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4);
        le(dir, crc, 4), le(dir, size, 4), le(dir, size, 4), le(dir, nameLen, 2), le(dir, 0, 2), le(dir, 0, 2);
        le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4), le(dir, offset, 4);
        dir += name;
    }
    const uint32_t dirAt = static_cast<uint32_t>(zip.size());
    zip += dir;
    le(zip, 0x06054b50, 4), le(zip, 0, 2), le(zip, 0, 2), le(zip, static_cast<uint32_t>(parts.size()), 2);
    le(zip, static_cast<uint32_t>(parts.size()), 2), le(zip, static_cast<uint32_t>(dir.size()), 4), le(zip, dirAt, 4);
    le(zip, 0, 2);
    return zip;
}

// A workbook of one sheet (and shared strings when sst is not empty).
std::string sheetWorkbook(const std::string& sheet, const std::string& sst = "")
{
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Type=\"urn:x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"urn:x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet}};
    if (!sst.empty())
        parts.emplace_back("xl/sharedStrings.xml", sst);
    return storedZip(parts);
}

Read readBytes(const std::string& bytes)
{
    ReadError error;
    auto reader = WorkbookReader::openMemory(bytes, error);
    return drain(std::move(reader), error);
}

struct SheetCase {
    const char* what;
    std::string sheet;
    std::string sst;
    std::vector<WorkbookRow> rows;  // or:
    std::string error;              // the operator's text
};

const std::string kSst =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x:sst xmlns:x=\"urn:s\" count='3'>"
    "<x:si><x:t>A&amp;B &#x1F600;</x:t></x:si>"
    "<x:si><x:r><x:rPr><x:b/></x:rPr><x:t xml:space=\"preserve\">rich </x:t></x:r><x:r><x:t><![CDATA[<run>]]></x:t></x:r>"
    "<x:rPh><x:t>ignored</x:t></x:rPh></x:si>"
    "<x:si><x:t/></x:si></x:sst>";

const SheetCase kSheetCases[] = {
    {"prefixes, attribute forms, entities, CDATA, comments and PIs, self-closing cells, rich text",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
     "<x:worksheet xmlns:x=\"urn:s\"><x:dimension ref=\"A1:C3\"/><x:sheetData>\n"
     "<!-- a comment --><?a-pi data?>\n"
     "<x:row r=\"1\"><x:c t=\"s\" r='A1'><x:v>0</x:v></x:c><x:c r = \"B1\" t = 's'><x:v> 1 </x:v></x:c>"
     "<x:c r=\"C1\"/><x:c t=\"inlineStr\" r=\"D1\"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t>line</x:t></x:r></x:is></x:c>"
     "<x:c r=\"E1\" t=\"s\"><x:v>2</x:v></x:c></x:row>\n"
     "<x:row r='2'><x:c r=\"A2\" t=\"inlineStr\"><x:is><x:t>&lt;&#65;&#x4E2D;&#128512;&gt;\r\n_x000D_</x:t></x:is></x:c>"
     "<x:c r=\"B2\" t=\"str\"><x:f>A1</x:f><x:v><![CDATA[a<b]]>&amp;c</x:v></x:c><x:c r=\"C2\"><x:v/></x:c>"
     "<x:c r=\"D2\" t=\"b\"><!-- x --><x:v>1</x:v></x:c><x:c r=\"E2\"><x:v>1.5e1</x:v></x:c></x:row>\n"
     "<x:row r=\"3\"/></x:sheetData></x:worksheet>",
     kSst,
     {row({"A&B \xF0\x9F\x98\x80", "rich <run>", "", "inline"}),
      row({"<A\xE4\xB8\xAD\xF0\x9F\x98\x80>\n\r", "a<b&c", "", "True", "15"})},
     ""},
    {"a sheet in another encoding, read by expat",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is>"
     "<t>caf\xE9</t></is></c></row></sheetData></worksheet>",
     "", {row({"caf\xC3\xA9"})}, ""},
    {"malformed: a mismatched end tag",
     "<worksheet><sheetData>\n<row r=\"1\"><c><v>1</v></row></sheetData></worksheet>", "", {},
     "文件已损坏：xl/worksheets/sheet1.xml的XML格式错误（第2行）"},
    {"malformed: cut off inside a cell", "<worksheet><sheetData><row r=\"1\"><c><v>1</v>", "", {},
     "文件已损坏：xl/worksheets/sheet1.xml的XML格式错误（第1行）"},
    {"malformed: an unknown entity in the shared strings", "<worksheet/>",
     "<sst>\n\n<si><t>&nbsp;</t></si></sst>", {}, "文件已损坏：xl/sharedstrings.xml的XML格式错误（第3行）"},
    {"a DOCTYPE", "<!DOCTYPE worksheet><worksheet/>", "", {},
     "文件已损坏：XML中含有不允许的文档类型声明（DOCTYPE）"},
};

TEST(ReadWorkbookFile, SheetXmlInItsVariousForms)
{
    for (const SheetCase& c : kSheetCases) {
        SCOPED_TRACE(c.what);
        const Read r = readBytes(sheetWorkbook(c.sheet, c.sst));
        EXPECT_EQ(r.error.text(), c.error);
        if (!c.error.empty())
            continue;
        ASSERT_EQ(r.rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i)
            for (size_t col = 0; col < 7; ++col)
                EXPECT_EQ(r.rows[i][col], c.rows[i][col]) << "row " << i + 1 << " column " << char('A' + col);
    }
}

}  // namespace
