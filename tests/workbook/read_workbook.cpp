// The workbook reader on small fixture workbooks (tests/data/read_*, made by
// tests/data/make_read_fixtures.py, and sheets built here): cell kinds and
// their texts, the used range, both formats, the XML forms of a sheet, and
// files that must be refused with a reason.
#include "workbook/cell_text.h"
#include "workbook/cfb_file.h"
#include "workbook/workbook_reader.h"
#include "workbook/xlsx_xml_pump.h"
#include "workbook/xlsx_xml_scanner.h"
#include "workbook/xlsx_zip.h"
#include "xml_event_log.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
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

// Joins the data directory that the VORNICLE_TEST_DATA macro names with a file name, so every read
// here goes to that directory whatever the working directory is.
std::string fixture(const std::string& name) { return std::string(VORNICLE_TEST_DATA) + "/" + name; }

// Gives the whole file as bytes, read in binary mode so that no line ends are rewritten; the tests
// use it to feed the same bytes to openMemory and to patch packages in memory.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What one reading ends with: the rows handed out before it stopped, and the error that stopped
// it, if any.
struct Read {
    ReadError error;  // from open or from nextRow
    std::vector<WorkbookRow> rows;
    std::string format;  // "xlsx" or "xls", from the first bytes
};

// Only the first eight bytes go to workbookFormatOf, as the reader sees them when it picks a
// format; a bare BIFF worksheet stream counts as "xls" here, as the read_biff4 and read_biff2
// cases expect.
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

// A null reader means open already failed, so its error is kept and no rows are asked for;
// otherwise each nextRow call may overwrite r.error, and rows read before a failure stay in
// r.rows.
Read drain(std::unique_ptr<WorkbookReader> reader, ReadError error)
{
    Read r;
    r.error = error;
    if (!reader)
        return r;
    WorkbookRow row;
    // nextRow returns false both at the end and on a failure; only r.error tells the two apart, so
    // callers check it after the loop.
    while (reader->nextRow(row, r.error))
        r.rows.push_back(row);
    return r;
}

// The format is taken from the file's own bytes, apart from the reader, so a wrong guess in the
// reader still shows up as a mismatch against the expected format.
Read readFile(const std::string& name)
{
    ReadError error;
    auto reader = WorkbookReader::open(fixture(name), error);
    Read r = drain(std::move(reader), error);
    r.format = formatName(fileBytes(fixture(name)));
    return r;
}

// Fills columns from A onwards in the order given, so row({"", "first"}) puts "first" in column B
// and leaves A empty.
WorkbookRow row(std::initializer_list<const char*> cells)
{
    WorkbookRow r;
    size_t i = 0;
    for (const char* c : cells)
        r[i++] = c;
    return r;
}

// A row whose columns all hold empty text; the expected tables use it for rows that exist in the
// sheet but have nothing in columns A to G.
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

// The sheet's first two rows are empty but still read as rows, so reading starts at row 1 and not
// at the first row that holds a value.
const std::vector<WorkbookRow> kBlankTop = {kEmpty, kEmpty, row({"", "first"}), kEmpty, row({"", "", "5"})};

// The same two cells as date texts in a 1904 workbook; "1904/1/1" is serial 0 in that system, as
// the Dates test also checks.
const std::vector<WorkbookRow> k1904 = {row({"2024/5/2 8:30:00"}), row({"1904/1/1"})};

// One fixture file, the format its first bytes must show, and every row expected from it.
struct Case {
    const char* file;
    const char* format;
    std::vector<WorkbookRow> rows;
};

class ReadWorkbook : public ::testing::TestWithParam<Case> {};

// Compares only columns A to G (seven columns); a value past G must leave no trace in these
// columns.
TEST_P(ReadWorkbook, GivesTheTextsOfColumnsAToG)
{
    const Case& c = GetParam();
    const Read r = readFile(c.file);
    ASSERT_FALSE(r.error) << r.error.text();
    EXPECT_EQ(r.format, c.format);
    // The row count must match exactly, so an empty trailing row such as the last one in kKinds
    // counts as much as a filled one.
    ASSERT_EQ(r.rows.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i)
        for (size_t col = 0; col < 7; ++col)
            EXPECT_EQ(r.rows[i][col], c.rows[i][col]) << "row " << i + 1 << " column " << char('A' + col);
}

// Each case names a file and the rows expected from it; the xlsx and xls versions of one sheet
// share a table, so both formats must give the same texts.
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
        // gtest takes only letters, digits and underscores in parameter names, so every other
        // character of the file name becomes '_': "read_kinds.xlsx" gives "read_kinds_xlsx".
        std::string n = info.param.file;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// The whole refusal text for a workbook whose cell texts together pass the reader's limit; both
// read_sst_repeat files must end with it.
const char kTextLimit[] = "工作簿超出读取限制：单元格文本总量超过256MB（可能是大量单元格重复引用同一段长文本）";

struct Refusal {
    const char* file;
    // Compared as a prefix, so a text that goes on with a line number or a size needs only its
    // fixed start here.
    const char* text;  // what the operator reads (the whole text, or its start up to "：")
};

class RefuseWorkbook : public ::testing::TestWithParam<Refusal> {};

// Each file must be refused with its text both from the path and from memory, and both readings
// must agree on the kind as well as the text.
TEST_P(RefuseWorkbook, NamesTheReasonInChinese)
{
    const Refusal& c = GetParam();
    const Read r = readFile(c.file);
    // The actual text is cut to the expected length before comparing, so only the start is
    // checked; a shorter actual text stays whole and fails.
    EXPECT_EQ(r.error.text().substr(0, std::string(c.text).size()), c.text) << r.error.text();
    // The same bytes from memory give the same answer.
    ReadError error;
    // The bytes go through openMemory as they are; any error from opening or from reading the rows
    // lands in m.error through drain.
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

// A path that does not exist gives a null reader and a System error whose text comes from the
// system error, not a format error.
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
    // The part is stored, so its XML is in the package as plain bytes and can be found by a text
    // search.
    const size_t at = bytes.find("<v>7</v>");
    ASSERT_NE(at, std::string::npos);
    // at + 3 is the first byte after "<v>", turning the 7 into an 8; the headers still carry the
    // CRC-32 of the old bytes.
    bytes[at + 3] = '8';
    ReadError error;
    auto reader = WorkbookReader::openMemory(bytes, error);
    const Read r = drain(std::move(reader), error);
    // The changed part still opens and its row is read; the mismatch is found once the part's last
    // byte has passed, so it is the error left after drain.
    EXPECT_EQ(r.error.text(), "文件已损坏：校验和不符");
}

// Only the central directory entry is changed, and open itself must refuse, before any row is
// asked for.
TEST(ReadWorkbookFile, PartsOverTheSizeLimitsAreRefusedBeforeUnpacking)
{
    // The package claims that sharedStrings.xml unpacks to 2 GiB.
    std::string bytes = fileBytes(fixture("read_handmade.xlsx"));
    const std::string name = "xl/sharedStrings.xml";
    size_t at = 0;
    bool patched = false;
    // Walks every central header signature; a part's name starts 46 bytes after its signature.
    while ((at = bytes.find("PK\x01\x02", at)) != std::string::npos) {
        if (bytes.compare(at + 46, name.size(), name) == 0) {
            // Offset 24 of a central header holds the unpacked size; the little-endian bytes 00 00
            // 00 80 make it 0x80000000, that is 2,147,483,648 bytes.
            bytes.replace(at + 24, 4, std::string("\x00\x00\x00\x80", 4));
            patched = true;
        }
        // Steps past the signature just found so that the next search finds the next entry.
        at += 4;
    }
    ASSERT_TRUE(patched);
    ReadError error;
    EXPECT_EQ(WorkbookReader::openMemory(bytes, error), nullptr);
    EXPECT_EQ(error.kind, ReadErrorKind::TooLarge) << error.text();
    // rfind at position 0 tests for a prefix; the part name in the text is in lower case, though
    // the package spells it sharedStrings.
    EXPECT_EQ(error.text().rfind("工作簿超出读取限制：xl/sharedstrings.xml解压后有", 0), 0u) << error.text();
}

// Rewrites a 32-bit field of one part's headers, the local one (at localAt)
// and the central one (at centralAt), as a damaged or forged package would.
struct HeaderPatch {
    // Says which patch failed, through SCOPED_TRACE.
    const char* what;
    size_t localAt;
    size_t centralAt;
    // Signed so that one test can shrink a field as well as grow it; the sum is cast back to 32
    // bits, so -1 on 0 wraps to 0xFFFFFFFF.
    int64_t delta;  // added to the field
};

// Reads four bytes least significant first: the loop starts at the highest byte and shifts each
// one in, so bytes 01 02 03 04 give 0x04030201.
uint32_t le32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// The inverse of le32: writes v's four bytes, least significant first, over the bytes already at
// at.
void putLe32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Offset of the named part's local header (signature, name at +30) or
// central header (name at +46); npos when absent.
size_t headerOf(const std::string& b, const std::string& sig, size_t nameAt, const std::string& name)
{
    // A signature is taken only when the name stored after it starts with name; the search goes on
    // one byte further each time, so a false match inside data is skipped.
    for (size_t at = 0; (at = b.find(sig, at)) != std::string::npos; ++at)
        if (b.compare(at + nameAt, name.size(), name) == 0)
            return at;
    return std::string::npos;
}

// Each patch changes the local and the central header alike, so the two still agree and the reader
// gets past the check that compares them; only the stream itself can then show the damage.
TEST(ReadWorkbookFile, DeflatedPartsAreCheckedAgainstTheirHeaders)
{
    const std::string name = "xl/sharedStrings.xml";
    const std::string original = fileBytes(fixture("read_handmade.xlsx"));
    // Local headers carry the name 30 bytes after their signature, central headers 46 bytes after
    // theirs.
    const size_t local = headerOf(original, std::string("PK\x03\x04", 4), 30, name);
    const size_t central = headerOf(original, std::string("PK\x01\x02", 4), 46, name);
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    // Byte 8 of a local header is the low byte of the method, and 8 is deflate; these cases need a
    // deflated part, not a stored one.
    ASSERT_EQ(original[local + 8], 8) << "the part must be deflated";

    struct Case {
        HeaderPatch patch;
        const char* text;
    };
    // Offsets 14, 18 and 22 of a local header hold the CRC-32, packed size and unpacked size; in a
    // central header the same fields sit at 16, 20 and 24. A wrong size makes the output differ
    // from the checksummed bytes, while 20 packed bytes fewer leave the inflater without the
    // stream's end.
    const Case cases[] = {
        {{"CRC-32", 14, 16, 1}, "文件已损坏：校验和不符"},
        {{"unpacked size one short: cut there", 22, 24, -1}, "文件已损坏：校验和不符"},
        {{"unpacked size one long: ends early", 22, 24, 1}, "文件已损坏：校验和不符"},
        {{"packed bytes cut: the stream has no end", 18, 20, -20}, "文件已损坏：压缩数据错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch.what);
        std::string bytes = original;
        // The field is read, changed by delta modulo 2^32 and written back at both offsets, so the
        // two headers keep agreeing.
        for (size_t at : {local + c.patch.localAt, central + c.patch.centralAt})
            putLe32(bytes, at, static_cast<uint32_t>(le32(bytes, at) + c.patch.delta));
        ReadError error;
        auto reader = WorkbookReader::openMemory(bytes, error);
        const Read r = drain(std::move(reader), error);
        // Every patch must be reported as damage, not as a format or size error.
        EXPECT_EQ(r.error.kind, ReadErrorKind::Damaged) << r.error.text();
        EXPECT_EQ(r.error.text(), c.text);
    }

    // A first block of the reserved type 3: not a deflate stream at all.
    std::string bytes = original;
    // The data starts after the 30-byte local header, the name and the extra field, whose length
    // is the little-endian value in bytes 28 and 29; the name's length is known from the name just
    // matched.
    const size_t data = local + 30 + name.size() + (static_cast<unsigned char>(original[local + 28]) |
                                                    static_cast<unsigned char>(original[local + 29]) << 8);
    // In deflate the first bit of a block marks the last block and the next two give its type;
    // 0x07 sets all three, making type 3, which no deflate stream may use.
    bytes[data] = static_cast<char>(0x07);
    ReadError error;
    auto reader = WorkbookReader::openMemory(bytes, error);
    const Read r = drain(std::move(reader), error);
    EXPECT_EQ(r.error.text(), "文件已损坏：压缩数据错误");
}

// The flag is checked while rows are read: once set, the next call fails with a cancelled error,
// and a call after that still returns false, for both formats.
TEST(ReadWorkbookFile, CancelFlagStopsTheReading)
{
    for (const char* file : {"read_kinds.xlsx", "read_kinds.xls"}) {
        SCOPED_TRACE(file);
        ReadError error;
        std::atomic<bool> cancel{false};
        // The reader keeps the flag's address, so the flag must outlive the reader; it is set from
        // this thread here, between calls.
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

// With the flag set before open, the reading done inside open must already stop, so open returns
// null with a cancelled error instead of a reader.
TEST(ReadWorkbookFile, CancelIsHonouredWhileOpening)
{
    // The flag is set before the reading starts: the workbook part, the styles,
    // the shared strings and the whole .xls are read while opening.
    for (const char* file : {"read_kinds.xlsx", "read_styles_many.xlsx", "read_kinds.xls", "read_sst_repeat.xls",
                             "read_biff4.xls"}) {
        SCOPED_TRACE(file);
        ReadError error;
        std::atomic<bool> cancel{true};
        // read_styles_many.xlsx and read_sst_repeat.xls make open do long work, so the flag has to
        // be checked during it and not only at its start.
        EXPECT_EQ(WorkbookReader::open(fixture(file), error, &cancel), nullptr);
        EXPECT_TRUE(error.cancelled()) << error.text();
    }
}

// The count is final only after the last row, so every row is drained first; H1 past G is neither
// read nor counted.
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
    // A1, B1 and C1: the three formulas without a result; E1's calculated empty text is a result
    // and is not counted.
    EXPECT_EQ(reader->formulasWithoutResult(), 3);
    // Workbooks that were calculated have none.
    for (const char* file : {"read_handmade.xlsx", "read_kinds.xlsx"}) {
        auto calculated = WorkbookReader::open(fixture(file), error);
        ASSERT_NE(calculated, nullptr) << error.text();
        while (calculated->nextRow(row, error)) {
        }
        // read_handmade.xlsx holds one formula cell with no result among its formula results, so a
        // calculated workbook can still give 1.
        EXPECT_EQ(calculated->formulasWithoutResult(), file == std::string("read_handmade.xlsx") ? 1 : 0) << file;
    }
}

// A default ReadError has no text and tests false, which is what drain and the tests rely on to
// mean no error.
TEST(ReadError, KindsReadInChinese)
{
    using vornicle::workbook::CfbError;
    using vornicle::workbook::CfbErrorKind;
    EXPECT_EQ(ReadError{}.text(), "");
    EXPECT_FALSE(ReadError{});
    EXPECT_EQ(ReadError::of(ReadErrorKind::NotWorkbook).text(), "不是Excel工作簿（既不是xlsx也不是xls）");
    EXPECT_EQ(ReadError::of(ReadErrorKind::Encrypted).text(), "工作簿已加密（有密码保护）");
    EXPECT_EQ(ReadError::of(ReadErrorKind::OldFormat).text(), "Excel 4.0及更早的格式，请另存为xlsx");
    // A system error is built from an errno value and worded from it.
    EXPECT_EQ(ReadError::system(ENOSPC).text(), "磁盘已满");
    EXPECT_TRUE(ReadError::of(ReadErrorKind::Cancelled).cancelled());
    // The .xls error keeps the compound file's own error under it.
    const ReadError e = ReadError::fromCompound(CfbError{CfbErrorKind::Truncated, "Workbook"});
    EXPECT_EQ(e.kind, ReadErrorKind::Damaged);
    EXPECT_EQ(e.compound.kind, CfbErrorKind::Truncated);
    EXPECT_EQ(e.text(), "文件已损坏：复合文档被截断（Workbook）");
}

// Progress must start at 0 or more, never fall from one row to the next, and be exactly 1.0 once
// the last row has been read.
TEST(ReadWorkbookFile, ProgressGrowsToOne)
{
    for (const char* file : {"read_kinds.xlsx", "read_kinds.xls"}) {
        SCOPED_TRACE(file);
        ReadError error;
        auto reader = WorkbookReader::open(fixture(file), error);
        ASSERT_NE(reader, nullptr) << error.text();
        // Asked before any row, so open must already leave a valid value.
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
    // Texts keep at most 15 significant digits: 310101195608230980 rounds to 3.10101195608231E+17,
    // and 69.989999999999995 to 69.99. 999999999999999 has 15 digits and stays whole, while 1e15
    // needs 16 and goes to exponent form; -0.0 gives "0".
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.5"}, {12.50, "12.5"}, {100, "100"}, {69.989999999999995, "69.99"},
        {310101195608230980.0, "3.10101195608231E+17"}, {1e15, "1E+15"}, {999999999999999, "999999999999999"},
        {0.1 + 0.2, "0.3"}, {1e-5, "1E-05"}, {3.14159265358979e-300, "3.14159265358979E-300"},
        {-0.0, "0"}, {-12.34, "-12.34"}, {0.0001, "0.0001"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(numberText(value), text) << value;
    // NaN and the infinities have no text and give an empty one.
    EXPECT_EQ(numberText(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(numberText(std::numeric_limits<double>::infinity()), "");
}

// In the 1900 system serial 1 is 1900/1/1 and serial 60 the 29th of February 1900, which never
// was, so it is printed as a number; serials below 1 give a time alone.
TEST(CellText, Dates)
{
    using vornicle::workbook::dateText;
    struct C {
        double serial;
        bool d1904;
        const char* text;
    };
    // Times round to whole seconds before the day is split off: 0.99999 of a day is 86,399.1
    // seconds, 23:59:59, while 0.999999999 is 86,399.9999 seconds, rounding to 86,400, which is
    // the next midnight.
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
        {2957003.99999, true, "9999/12/31 23:59:59"},   // the 1904 system's last day
        {2957004, true, "2957004"},                     // past 9999-12-31
        {2958465.99999, true, "2958465.99999"},
    };
    // Serials past the last day 9999/12/31 in either system, and negative ones, come back as
    // number text.
    for (const auto& c : cases)
        EXPECT_EQ(dateText(c.serial, c.d1904), c.text) << c.serial;
}

// Built-in format ids count as dates only in the ranges listed here: 14 and 22 are dates, while
// 13, 23 to 26, 37 to 44, 48, 49, 59 and 164 are not.
TEST(CellText, DateFormats)
{
    using vornicle::workbook::isBuiltinDateFormat;
    using vornicle::workbook::isDateFormatCode;
    for (int id : {14, 22, 27, 31, 36, 45, 47, 50, 58})
        EXPECT_TRUE(isBuiltinDateFormat(id)) << id;
    for (int id : {0, 1, 13, 23, 26, 37, 44, 48, 49, 59, 164})
        EXPECT_FALSE(isBuiltinDateFormat(id)) << id;
    // A format code counts as a date when it holds date or time letters outside quoted text; a
    // locale prefix such as [$-409] and a section after ";" do not hide them.
    for (const char* code : {"yyyy/m/d", "h:mm", "[h]:mm:ss", "[ss]", "yyyy\"年\"m\"月\"d\"日\"", "[$-409]mmm-yy",
                             "D", "m/d/yyyy;@"})
        EXPECT_TRUE(isDateFormatCode(code)) << code;
    // Letters in quotes, after a backslash, inside a colour in brackets or in the exponent of
    // "0.00E+00" are not date parts, so none of these codes is a date.
    for (const char* code : {"General", "0.00", "\"Date: \"0", "[Red]0.00", "0.00E+00", "#,##0_);(#,##0)",
                             "\\d0", "0;\"ymd\""})
        EXPECT_FALSE(isDateFormatCode(code)) << code;
}

// isoDateText writes its result to out and returns whether the text was an ISO date at all.
TEST(CellText, IsoDatesAndEscapes)
{
    std::string out;
    EXPECT_TRUE(vornicle::workbook::isoDateText("2021-01-01", out));
    EXPECT_EQ(out, "2021/1/1");
    // Fractions of a second round to the nearest second, so 10.6 seconds is written as 11.
    EXPECT_TRUE(vornicle::workbook::isoDateText("2021-01-01T10:10:10.6", out));
    EXPECT_EQ(out, "2021/1/1 10:10:11");
    EXPECT_TRUE(vornicle::workbook::isoDateText("10:10:10", out));
    EXPECT_EQ(out, "10:10:10");
    EXPECT_FALSE(vornicle::workbook::isoDateText("yesterday", out));

    // In the first case _x005F_ stands for a literal "_", so the _x000D_ after it stays as text,
    // and the pair _xD83D_ _xDE00_ joins into one four-byte UTF-8 character; _xZZZZ_ has no hex
    // digits and is kept.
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

// Holds a log string so that EXPECT_EQ can compare two readings and print either when they differ.
struct Scanned {
    std::string log;  // the events, or "refused (line N)", or "foreign"
    bool operator==(const Scanned&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Scanned& s) { return out << s.log; }
};

// Feeds xml to the scanner in chunks of `chunk` bytes (0: one chunk), each in
// a buffer of its own so that a read past it is caught; or split once at `at`.
Scanned scanXml(const std::string& xml, size_t chunk, size_t at = std::string::npos)
{
    // The log handler gathers the events as text; the scanner only calls it and keeps no events
    // itself.
    XmlEventLog h;
    XmlScanner scanner(h);
    std::vector<std::string> pieces;
    // A split point takes precedence over a chunk size, and at may be 0 or xml.size(), giving an
    // empty first or second piece that the scanner must take in its stride.
    if (at != std::string::npos) {
        pieces = {xml.substr(0, at), xml.substr(at)};
    } else if (chunk == 0) {
        pieces = {xml};
    } else {
        for (size_t i = 0; i < xml.size(); i += chunk)
            pieces.push_back(xml.substr(i, chunk));
    }
    // An extra empty piece is fed last with the last flag set, the way the end of input arrives
    // from the pump; the scanner must finish any item that was still open.
    pieces.emplace_back();  // the end, as the pump gives it
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Each piece is copied into a vector of its own size, so data past the piece's end is not
        // this string's bytes.
        std::vector<char> buf(pieces[i].begin(), pieces[i].end());
        const XmlScanner::Status st = scanner.feed(buf.data(), buf.size(), i + 1 == pieces.size());
        // Foreign means the scanner leaves the document to expat, such as text in another
        // encoding; it is reported at once, with no events.
        if (st == XmlScanner::Status::Foreign)
            return {"foreign"};
        // An error the handler records itself, such as a DOCTYPE or a size limit, wins over the
        // bare line the scanner gives for a syntax fault.
        if (st == XmlScanner::Status::Error)
            return {h.error ? "refused: " + h.error.text() : "refused (line " + std::to_string(scanner.errorLine()) + ")"};
    }
    // Text pending at the end is written to the log only by flush.
    h.flush();
    return {h.log};
}

// Gives expat's reading in the same form as scanXml, so each case holds one expected string for
// both readers.
Scanned expatXml(const std::string& xml)
{
    XmlEventLog h;
    const auto read = vornicle::workbook::xlsx::readWithExpat(xml, h);
    if (h.error)
        return {"refused: " + h.error.text()};
    // When expat refuses a document, read.line is the line it names, and the cases expect the
    // scanner to name the same one.
    if (!read.ok)
        return {"refused (line " + std::to_string(read.line) + ")"};
    h.flush();
    return {h.log};
}

struct XmlCase {
    const char* what;
    std::string xml;
    // For documents that parse, the expected log writes each start tag with its attributes in
    // double quotes, each end tag, and text in brackets; comments, PIs and the declaration leave
    // no event.
    std::string events;  // "refused (line N)" for a document expat refuses
};

using namespace std::string_literals;

// Each case is read whole, in small chunks and split at every byte, by the scanner and by expat
// alike; a refused case gives the line of its fault, and that line is not always where the bad
// character lies: for an unknown entity in an attribute value it is the line of the tag's start.
const XmlCase kXmlCases[] = {
    {"namespace prefixes", R"(<x:worksheet xmlns:x="urn:s"><x:sheetData><x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>)",
     R"(<x:worksheet xmlns:x="urn:s"><x:sheetData><x:row r="1"><x:c r="A1" t="s"><x:v>[0]</x:v></x:c></x:row></x:sheetData></x:worksheet>)"},
    {"attribute order, quotes, white space", "<c s = '3'\n t=\"n\"\tr='B2' ></c >",
     R"(<c s="3" t="n" r="B2"></c>)"},
    {"quotes inside values", R"(<c a="it's" b='say "hi"' c="&gt;"/>)", R"(<c a="it's" b="say "hi"" c=">"></c>)"},
    {"named entities", "<t>&lt;&gt;&amp;&quot;&apos;</t>", "<t>[<>&\"']</t>"},
    {"character references", "<t>&#65;&#x42;&#x4E2D;&#128512;&#x1F600;&#0000065;&#13;</t>",
     "<t>[AB\xE4\xB8\xAD\xF0\x9F\x98\x80\xF0\x9F\x98\x80" "A\r]</t>"},
    {"character references in lower-case hexadecimal", "<t>&#x4e2d;&#x1f600;&#xfeff;&#x00e9;&#xaBc;</t>",
     "<t>[\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBB\xBF\xC3\xA9\xE0\xAA\xBC]</t>"},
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
    {"declaration with a colon in the version", "<?xml version=\"1.:\"?>\n<a x=\"b>\n c\"/>", "refused (line 1)"},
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

// One expected log serves every reading of a case: whole, through expat, in 1-byte and 3-byte
// chunks, and split once at each byte position.
TEST(XmlScanner, GivesTheEventsExpatGivesInAnyChunks)
{
    for (const XmlCase& c : kXmlCases) {
        SCOPED_TRACE(c.what);
        const Scanned whole = scanXml(c.xml, 0);
        EXPECT_EQ(whole.log, c.events);
        EXPECT_EQ(expatXml(c.xml).log, c.events) << "expat";
        EXPECT_EQ(scanXml(c.xml, 1), whole) << "in 1-byte chunks";
        EXPECT_EQ(scanXml(c.xml, 3), whole) << "in 3-byte chunks";
        // at runs up to and including xml.size(), so a split before the first byte and after the
        // last one are both tried.
        for (size_t at = 0; at <= c.xml.size(); ++at)
            EXPECT_EQ(scanXml(c.xml, 0, at), whole) << "split at " << at;
    }
}

// A tag may span many chunks as long as it stays under kMaxMarkup; the second value is 1 MiB more
// than that, so its tag is still open when the limit is passed.
TEST(XmlScanner, AnItemKeptOverChunksIsLimited)
{
    // A tag of 8 MB over 256 KB chunks is read; one that is still open past
    // the limit is refused there.
    for (const size_t valueBytes : {size_t(8) << 20, vornicle::workbook::xlsx::kMaxMarkup + (size_t(1) << 20)}) {
        const std::string xml = "<a><b v=\"" + std::string(valueBytes, 'x') + "\"/></a>";
        XmlEventLog h;
        XmlScanner scanner(h);
        XmlScanner::Status st = XmlScanner::Status::Ok;
        // Feeds 256 KiB pieces and stops at the first status other than Ok, so the refused case
        // ends where the limit is crossed and does not feed the rest.
        for (size_t at = 0; at <= xml.size() && st == XmlScanner::Status::Ok; at += 256 * 1024) {
            // Both bounds are clamped to the size, so a piece past the end comes out empty.
            std::vector<char> buf(xml.begin() + static_cast<long>(std::min(at, xml.size())),
                                  xml.begin() + static_cast<long>(std::min(at + 256 * 1024, xml.size())));
            st = scanner.feed(buf.data(), buf.size(), buf.empty());
        }
        if (valueBytes < vornicle::workbook::xlsx::kMaxMarkup) {
            EXPECT_EQ(st, XmlScanner::Status::Ok);
            // The value appears once in the logged attribute, so the log is the empty skeleton
            // plus valueBytes: 8 MiB plus 19 bytes in the first case.
            EXPECT_EQ(h.log.size(), std::string("<a><b v=\"\"></b></a>").size() + valueBytes);
        } else {
            EXPECT_EQ(st, XmlScanner::Status::Error);
            EXPECT_EQ(h.error.text(), "工作簿超出读取限制：XML中单个标记超过16MB");
        }
    }
}

TEST(XmlScanner, OtherEncodingsAreLeftToExpat)
{
    // A declaration naming another encoding, the UTF-16 byte-order marks FF FE and FE FF, and
    // UTF-16 with no mark, whose second byte is 0, must all be handed to expat, both read whole
    // and byte by byte.
    for (const std::string& s : {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>"s,
                                 "<?xml version='1.0' encoding='UTF-16'?><a/>"s, "\xFF\xFE<\0a\0/\0>\0"s,
                                 "\xFE\xFF\0<\0a\0/\0>"s, "<\0a\0/\0>\0"s}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(scanXml(s, 0).log, "foreign");
        EXPECT_EQ(scanXml(s, 1).log, "foreign");
    }
}

// One part of a package built here, stored (not deflated).
struct ZipPart {
    // The part's name as written in both headers.
    std::string name;
    std::string data;
    bool zip64Central = false;  // sizes and offset in a ZIP64 extra field of the directory entry
    bool zip64Local = false;    // sizes in a ZIP64 extra field of the local header
    // Lets the headers claim a size other than that of data, for packages that lie about what a
    // part unpacks to; the CRC-32 is still that of data.
    uint64_t declaredSize = 0;  // when not 0: the unpacked size both headers declare
};

struct ZipLayout {
    bool zip64End = false;  // a ZIP64 end record (and its locator) before the end record
    // Offsets written into the headers and end records count from here, as if the package lay this
    // far into a file.
    uint64_t at = 0;        // where the package starts in the file (offsets count from 0)
};

// Appends the low `bytes` bytes of v, least significant first, so le(out, 0x0203, 2) appends 03
// 02.
void le(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The reflected CRC-32 used by zip, one bit at a time: 0u - (c & 1u) is all ones when the low bit
// is set and 0 otherwise, so the polynomial is XORed in only then; starting at all ones and
// inverting at the end are part of the definition.
uint32_t crc32Of(const std::string& s)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The package's bytes, to be placed at layout.at in a file.
std::string storedZip(const std::vector<ZipPart>& parts, ZipLayout layout = {})
{
    // In a 32-bit size or offset field this value says that the real one is in the ZIP64 extra
    // field.
    constexpr uint32_t kFull = 0xFFFFFFFF;
    std::string zip, dir;
    for (const ZipPart& part : parts) {
        // Where this part's local header will lie, counted from the start of the file.
        const uint64_t offset = layout.at + zip.size();
        const uint32_t crc = crc32Of(part.data);
        // What both headers claim the part unpacks to; packed is always the real number of bytes,
        // since parts are stored.
        const uint64_t size = part.declaredSize ? part.declaredSize : part.data.size();
        const uint64_t packed = part.data.size();
        std::string localExtra, centralExtra;
        if (part.zip64Local)
            le(localExtra, 1, 2), le(localExtra, 16, 2), le(localExtra, size, 8), le(localExtra, packed, 8);
        if (part.zip64Central) {
            // The directory's ZIP64 field adds the local header's offset, making 24 bytes; the
            // offset goes there even when it would fit in 32 bits.
            le(centralExtra, 1, 2), le(centralExtra, 24, 2), le(centralExtra, size, 8), le(centralExtra, packed, 8);
            le(centralExtra, offset, 8);
        }
        // Local header: signature, the version needed (45 when ZIP64 fields appear, otherwise 20),
        // flags 0, method 0 for stored, and a zero time and date.
        le(zip, 0x04034b50, 4), le(zip, part.zip64Local ? 45 : 20, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 4);
        // CRC-32, then packed and unpacked sizes, or all-ones markers when the ZIP64 field holds
        // them.
        le(zip, crc, 4), le(zip, part.zip64Local ? kFull : packed, 4), le(zip, part.zip64Local ? kFull : size, 4);
        le(zip, part.name.size(), 2), le(zip, localExtra.size(), 2);
        zip += part.name + localExtra + part.data;
        // Central header: signature, made-by version 45, needed version 20, flags, method 0, a
        // zero time and date.
        le(dir, 0x02014b50, 4), le(dir, 45, 2), le(dir, 20, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4);
        le(dir, crc, 4), le(dir, part.zip64Central ? kFull : packed, 4), le(dir, part.zip64Central ? kFull : size, 4);
        // Name, extra field and comment lengths; then disk number, internal and external
        // attributes, and the local header's offset.
        le(dir, part.name.size(), 2), le(dir, centralExtra.size(), 2), le(dir, 0, 2);
        le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4), le(dir, part.zip64Central ? kFull : offset, 4);
        dir += part.name + centralExtra;
    }
    // Where the central directory starts, counted from the start of the file like the other
    // offsets.
    const uint64_t dirAt = layout.at + zip.size();
    zip += dir;
    if (layout.zip64End) {
        const uint64_t endAt = layout.at + zip.size();
        // ZIP64 end record: signature, the size of what follows it (44 bytes), made-by and needed
        // versions, two disk numbers, entry counts on this disk and in all, the directory's size
        // and its offset.
        le(zip, 0x06064b50, 4), le(zip, 44, 8), le(zip, 45, 2), le(zip, 45, 2), le(zip, 0, 4), le(zip, 0, 4);
        le(zip, parts.size(), 8), le(zip, parts.size(), 8), le(zip, dir.size(), 8), le(zip, dirAt, 8);
        // ZIP64 locator: signature, the disk holding the ZIP64 end record, that record's offset,
        // and a total of one disk.
        le(zip, 0x07064b50, 4), le(zip, 0, 4), le(zip, endAt, 8), le(zip, 1, 4);
    }
    const bool full = layout.zip64End;
    // End record: two disk numbers, then the entry counts, the directory size and offset; with a
    // ZIP64 end record these hold all-ones markers, so a reader must take the real values from the
    // ZIP64 record.
    le(zip, 0x06054b50, 4), le(zip, 0, 2), le(zip, 0, 2), le(zip, full ? 0xFFFF : parts.size(), 2);
    le(zip, full ? 0xFFFF : parts.size(), 2), le(zip, full ? kFull : dir.size(), 4), le(zip, full ? kFull : dirAt, 4);
    // A comment length of 0, so the end record is the package's last 22 bytes.
    le(zip, 0, 2);
    return zip;
}

// The parts of a workbook of one sheet (and shared strings when sst is not
// empty), its workbookPr element given.
std::vector<ZipPart> sheetParts(const std::string& sheet, const std::string& sst = "",
                                const std::string& workbookPr = "")
{
    // The rels part lists sharedStrings.xml even when no such part is added; other tests count on
    // the order, with the rels at index 2 and the sheet at index 3.
    std::vector<ZipPart> parts = {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"xl/workbook.xml", "<workbook xmlns:r=\"urn:r\">" + workbookPr +
                                "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Type=\"urn:x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"urn:x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet}};
    if (!sst.empty())
        parts.push_back({"xl/sharedStrings.xml", sst});
    return parts;
}

// A workbook of one sheet (and shared strings when sst is not empty).
std::string sheetWorkbook(const std::string& sheet, const std::string& sst = "")
{
    // Stored parts at offset 0 with no ZIP64 fields: the plainest package the reader takes.
    return storedZip(sheetParts(sheet, sst));
}

// Reads a package from memory only; readBothWays also reads it from a file.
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
    // Empty when the sheet must read; otherwise the exact text that must stop it, and rows is not
    // checked.
    std::string error;              // the operator's text
};

// Three shared strings: index 0 is "A&B " and an emoji from an entity and a character reference,
// index 1 joins two runs, one from CDATA, and leaves out the phonetic run, and index 2 is empty.
const std::string kSst =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x:sst xmlns:x=\"urn:s\" count='3'>"
    "<x:si><x:t>A&amp;B &#x1F600;</x:t></x:si>"
    "<x:si><x:r><x:rPr><x:b/></x:rPr><x:t xml:space=\"preserve\">rich </x:t></x:r><x:r><x:t><![CDATA[<run>]]></x:t></x:r>"
    "<x:rPh><x:t>ignored</x:t></x:rPh></x:si>"
    "<x:si><x:t/></x:si></x:sst>";

// In the first case B1's index " 1 " with spaces still finds string 1, E1 gets empty string 2, and
// the row with r="3" and no cells adds no row. The cases further on show that values past the
// limits of a double give empty text while text that is no number stays verbatim: 1e-21 times
// 1e330 overflows to infinity, so it reads empty. A column given twice keeps its last value, but
// an empty shared string or a value of white space leaves the earlier one; a row number given
// twice adds to the same row; and "aA2" lies in column AA, past G, so it is dropped.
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
    {"character references in lower-case hexadecimal, in cells and in shared strings",
     "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&#x4e2d;&#x1f600;&#x6587;</t></is></c>"
     "<c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"str\"><v>&#x61;&#x4E2d;</v></c></row></sheetData></worksheet>",
     "<sst><si><t>&#x1f600;x&#xe9;</t></si></sst>",
     {row({"\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87", "\xF0\x9F\x98\x80x\xC3\xA9", "a\xE4\xB8\xAD"})},
     ""},
    {"cell references in either case place the cells",
     "<worksheet><sheetData><row r=\"1\"><c r=\"c1\"><v>3</v></c><c r=\"G1\"><v>7</v></c></row>"
     "<row r=\"2\"><c r=\"b2\"><v>2</v></c><c r=\"aA2\"><v>27</v></c><c r=\"e2\"><v>5</v></c></row></sheetData></worksheet>",
     "", {row({"", "", "3", "", "", "", "7"}), row({"", "2", "", "", "5"})}, ""},
    {"number cells by the rule of cell_text.h: NaN and infinities empty, other texts verbatim",
     "<worksheet><sheetData><row r=\"1\"><c><v>nan</v></c><c><v>INF</v></c><c><v>-infinity</v></c>"
     "<c><v>1e999</v></c><c><v>-1E+400</v></c><c><v>1e-999</v></c><c><v>0.0000e-400</v></c></row>"
     "<row r=\"2\"><c><v>0x10</v></c><c><v>12abc</v></c><c><v>+5</v></c><c><v>1,5</v></c>"
     "<c t=\"inlineStr\"><is><t>nan</t></is></c><c t=\"inlineStr\"><is><t>0x10</t></is></c>"
     "<c><v> 1.5e1 </v></c></row>"
     "<row r=\"3\"><c><v>100000000000000000000e-20</v></c><c><v>0.000000000000000000001e330</v></c></row>"
     "</sheetData></worksheet>",
     "",
     {row({"", "", "", "", "", "0", "0"}), row({"0x10", "12abc", "+5", "1,5", "nan", "0x10", "15"}),
      row({"1", ""})},
     ""},
    {"numbers short and long (24 bytes and more), replacing each other in a column",
     "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>100000000000000000000e-20</v></c>"
     "<c r=\"A1\"><v>0.354166666666667</v></c><c r=\"B1\"><v>0.354166666666667</v></c>"
     "<c r=\"B1\"><v>2500000000000000000000e-20</v></c><c r=\"C1\"><v>123456789012345678901234</v></c>"
     "<c r=\"D1\"><v>12abc12abc12abc12abc12abc</v></c><c r=\"E1\"><v>12abc12abc12abc12abc12ab</v></c>"
     "<c r=\"F1\"><v>7</v></c><c r=\"F1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>",
     kSst,
     {row({"0.354166666666667", "25", "1.23456789012346E+23", "12abc12abc12abc12abc12abc", "12abc12abc12abc12abc12ab",
           "A&B \xF0\x9F\x98\x80"})},
     ""},
    {"a column given twice in a row holds its last value; a cell without a value leaves it as it was",
     "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"A1\"><v>5</v></c>"
     "<c r=\"B1\"><v>6</v></c><c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>0</v></c>"
     "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\"><v>1</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c>"
     "<c r=\"E1\"><v>2</v></c><c r=\"E1\"><v> </v></c></row>"
     "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><v>2</v></c></row>"
     "<row r=\"3\"><c r=\"G3\" t=\"s\"><v>2</v></c></row>"
     "<row r=\"4\"><c r=\"C4\" t=\"s\"><v>0</v></c><c r=\"A4\"><v>45413.5</v></c></row></sheetData></worksheet>",
     kSst,
     {row({"5", "A&B \xF0\x9F\x98\x80", "A&B \xF0\x9F\x98\x80", "", "2"}), row({"1", "2"}), kEmpty,
      row({"45413.5", "", "A&B \xF0\x9F\x98\x80"})},
     ""},
};

// The limit applies to text handed out for every cell the sheet holds, so a row that keeps one
// value can still pass it.
TEST(ReadWorkbookFile, TextOfReplacedCellsCountsTowardsTheLimit)
{
    // Column A given again and again in one row, each time the same shared
    // string of 1 MB (the longest a cell holds): every copy counts, as the
    // sheet holds them, though the row keeps one.
    const std::string mb(size_t(1) << 20, 'x');
    // Two shared strings, 1 MiB and one byte less, so the cases can land exactly on the limit and
    // one byte either side of it.
    const std::string sst = "<sst><si><t>" + mb + "</t></si><si><t>" + mb.substr(1) + "</t></si></sst>";
    // n cells, all at A1, each pointing to shared string `index`, so A1 ends with the last one's
    // text.
    const auto cells = [](int n, int index) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "<c r=\"A1\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
        return s;
    };
    // 256 copies of 1 MiB is the limit exactly; 257 pass it. The third case has 255 MiB, then 1
    // MiB less one byte, then one byte for B1's "2", giving exactly 256 MiB; the fourth adds the
    // byte of B1's first value, "1", and passes it.
    const struct {
        const char* what;
        std::string row;
        size_t a1;  // the length of A1's text; 0: refused as too large
    } cases[] = {
        {"256 MB: the limit", cells(256, 0), mb.size()},
        {"a byte past it", cells(257, 0), 0},
        {"a byte short, and a number", cells(255, 0) + cells(1, 1) + "<c r=\"B1\"><v>2</v></c>", mb.size() - 1},
        {"a byte short, and a number replaced",
         cells(255, 0) + cells(1, 1) + "<c r=\"B1\"><v>1</v></c><c r=\"B1\"><v>2</v></c>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r =
            readBytes(sheetWorkbook("<worksheet><sheetData><row r=\"1\">" + c.row + "</row></sheetData></worksheet>", sst));
        if (c.a1 == 0) {
            EXPECT_EQ(r.error.kind, ReadErrorKind::TooLarge);
            // The text must be the one ReadError::tooLarge builds from textLimitDetail, the same
            // one kTextLimit spells out.
            EXPECT_EQ(r.error.text(), ReadError::tooLarge(vornicle::workbook::textLimitDetail()).text());
            // The refusal comes before the row is handed out, so no row at all is returned.
            EXPECT_TRUE(r.rows.empty());
        } else {
            ASSERT_FALSE(r.error) << r.error.text();
            ASSERT_EQ(r.rows.size(), 1u);
            // A1 holds only the last of its values: 1 MiB in the first case, one byte less in the
            // third, where string 1 came last.
            EXPECT_EQ(r.rows[0][0].size(), c.a1);
            // Only the first passing case has no B1.
            EXPECT_EQ(r.rows[0][1], c.a1 == mb.size() ? "" : "2");
        }
    }
}

TEST(ReadWorkbookFile, SheetXmlInItsVariousForms)
{
    for (const SheetCase& c : kSheetCases) {
        SCOPED_TRACE(c.what);
        const Read r = readBytes(sheetWorkbook(c.sheet, c.sst));
        EXPECT_EQ(r.error.text(), c.error);
        // A case with an error ends here; its rows are not compared.
        if (!c.error.empty())
            continue;
        ASSERT_EQ(r.rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i)
            for (size_t col = 0; col < 7; ++col)
                EXPECT_EQ(r.rows[i][col], c.rows[i][col]) << "row " << i + 1 << " column " << char('A' + col);
    }
}

}  // namespace

namespace {

// The styles give cell format 1 the number format 22, a built-in date format, so both cells read
// as dates; only workbookPr decides the system.
TEST(ReadWorkbookFile, DateSystemFromWorkbookPr)
{
    // Serial 0.5 in a date-formatted cell: noon of the epoch's first day in
    // the 1904 system, a time alone in the 1900 system.
    const std::string sheet =
        "<worksheet><sheetData><row r=\"1\"><c s=\"1\"><v>0.5</v></c><c s=\"1\"><v>43952.354166666</v></c></row>"
        "</sheetData></worksheet>";
    // The first xf (index 0) is General; cells with s="1" use the second.
    const std::string styles = "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>";
    // date1904 counts as set when its value is "true" or "1", even behind a namespace prefix;
    // "false", "0", a missing attribute and a missing element all mean the 1900 system, in which
    // 0.5 is a time alone.
    const struct {
        const char* workbookPr;
        const char* a1;
        const char* b1;
    } cases[] = {
        {"<workbookPr date1904=\"true\"/>", "1904/1/1 12:00:00", "2024/5/2 8:30:00"},
        {"<workbookPr date1904=\"1\"/>", "1904/1/1 12:00:00", "2024/5/2 8:30:00"},
        {"<x:workbookPr xmlns:x=\"urn:s\" x:date1904=\"true\"/>", "1904/1/1 12:00:00", "2024/5/2 8:30:00"},
        {"<workbookPr date1904=\"false\"/>", "12:00:00", "2020/5/1 8:30:00"},
        {"<workbookPr date1904=\"0\"/>", "12:00:00", "2020/5/1 8:30:00"},
        {"<workbookPr/>", "12:00:00", "2020/5/1 8:30:00"},
        {"", "12:00:00", "2020/5/1 8:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workbookPr);
        std::vector<ZipPart> parts = sheetParts(sheet, "", c.workbookPr);
        // Replaces the rels so that they point at styles.xml, and no shared strings part is
        // listed.
        parts[2].data = "<Relationships><Relationship Id=\"rId1\" Type=\"urn:x/worksheet\" "
                        "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId3\" Type=\"urn:x/styles\" "
                        "Target=\"styles.xml\"/></Relationships>";
        parts.push_back({"xl/styles.xml", styles});
        const Read r = readBytes(storedZip(parts));
        ASSERT_FALSE(r.error) << r.error.text();
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][0], c.a1);
        EXPECT_EQ(r.rows[0][1], c.b1);
    }
}

// One value at B2, so the sheet reads as two rows, the first empty, and "7" sits at rows[1][1].
const std::string kOneCellSheet =
    "<worksheet><sheetData><row r=\"2\"><c r=\"B2\"><v>7</v></c></row></sheetData></worksheet>";

// A package read from a file (the reader's file path) and from memory, which
// must give the same answer.
Read readBothWays(const std::string& bytes, const std::string& name)
{
    // A temporary file, so open reads through its file path, while readBytes reads the same
    // package from memory.
    const std::string path = ::testing::TempDir() + name;
    {
        // The stream is closed at the end of this block, so every byte is on disk before open
        // reads the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ReadError error;
    auto reader = WorkbookReader::open(path, error);
    Read r = drain(std::move(reader), error);
    const Read m = readBytes(bytes);
    EXPECT_EQ(m.error.text(), r.error.text()) << "from memory";
    EXPECT_EQ(m.rows.size(), r.rows.size()) << "from memory";
    // The file is removed before returning, whatever the outcome.
    std::remove(path.c_str());
    return r;
}

TEST(ReadWorkbookFile, Zip64FieldsAreRead)
{
    // Every part with its sizes (and the directory entry its offset) in ZIP64
    // extra fields, as writers do for parts that may pass 4 GB.
    const struct {
        const char* what;
        // Which of the three ZIP64 places carry the values: the directory entries, the local
        // headers, or an end record.
        bool central, local, end;
    } cases[] = {
        {"ZIP64 extra field in the directory entries", true, false, false},
        {"ZIP64 extra field in the local headers", false, true, false},
        {"both, and a ZIP64 end record", true, true, true},
        {"only a ZIP64 end record", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipPart> parts = sheetParts(kOneCellSheet);
        for (ZipPart& p : parts)
            p.zip64Central = c.central, p.zip64Local = c.local;
        const Read r = readBothWays(storedZip(parts, {c.end, 0}), "zip64.xlsx");
        ASSERT_FALSE(r.error) << r.error.text();
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(r.rows[1][1], "7");
    }
}

TEST(ReadWorkbookFile, Zip64OffsetsPastFourGigabytesAreRead)
{
    // The package starts 4.5 GB into a sparse file: every offset needs
    // 64 bits, in the ZIP64 end record and the directory's extra fields.
    const uint64_t at = (uint64_t(9) << 29);
    std::vector<ZipPart> parts = sheetParts(kOneCellSheet);
    for (ZipPart& p : parts)
        p.zip64Central = true;
    const std::string bytes = storedZip(parts, {true, at});
    const std::string path = ::testing::TempDir() + "zip64-far.xlsx";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The reader picks the format from the file's first bytes, and the package itself starts
        // far away, so the file opens with a zip local header signature.
        out << "PK\x03\x04";  // the start a workbook is known by
        // Seeking past the end leaves a hole; on file systems that keep such files sparse it takes
        // no space on disk.
        out.seekp(static_cast<std::streamoff>(at));
        out << bytes;
        ASSERT_TRUE(out.good());
    }
    ReadError error;
    auto reader = WorkbookReader::open(path, error);
    const Read r = drain(std::move(reader), error);
    std::remove(path.c_str());
    ASSERT_FALSE(r.error) << r.error.text();
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[1][1], "7");
}

// A deflated part that unpacks to between 2 and 4 GB reads to its end:
// the inflater counts its output in 32 bits, and a count past 2^31 must not
// stop it (its size still fits the zip's 32-bit fields). The part is made
// of one compressed megabyte repeated (each ending in a full flush, so
// each stands alone), compressed about 60 times, inside the inflation
// limit.
TEST(ReadWorkbookFile, ADeflatedPartOfTwoToFourGigabytesReadsToItsEnd)
{
    // Each chunk is one MiB: 16,384 bytes of pseudo-random values that hardly compress, then zeros
    // that compress well.
    constexpr size_t kChunk = size_t(1) << 20;
    constexpr uint64_t kChunks = 2560;   // 2.5 GB
    std::string chunk(kChunk, '\0');
    uint32_t seed = 12345;
    for (size_t i = 0; i < 16384; ++i) {   // a little that does not compress
        // A linear congruential generator with a fixed seed, so every run builds the same chunk;
        // each byte is taken from the top bits of the state.
        seed = seed * 1103515245u + 12345u;
        chunk[i] = static_cast<char>(seed >> 24);
    }
    z_stream z{};
    // Level 1, raw deflate (window bits -15, so no zlib header or trailer, as zip wants), memory
    // level 8.
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string packed(deflateBound(&z, kChunk) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(kChunk);
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    // A full flush ends the output on a byte boundary with a dictionary reset, so the compressed
    // chunk can be repeated end to end and each copy inflates to the same megabyte.
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    ASSERT_EQ(z.avail_in, 0u);
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    const uint64_t size = kChunks * kChunk;
    // 2,560 MiB is 2,684,354,560 bytes, between 2^31 and 2^32, so the size fits the 32-bit zip
    // fields while the inflater's own count passes 2^31.
    ASSERT_GT(size, uint64_t(1) << 31);
    ASSERT_LT(size, uint64_t(1) << 32);
    std::string data;
    data.reserve(packed.size() * kChunks + 2);
    // The chunk's CRC-32 is taken once and folded in 2,560 times with crc32_combine, instead of
    // running the CRC over 2.5 GiB.
    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(kChunk));
    uLong crc = 0;
    for (uint64_t i = 0; i < kChunks; ++i) {
        data += packed;
        crc = crc32_combine(crc, chunkCrc, static_cast<z_off_t>(kChunk));
    }
    // No copy of the chunk ends the stream, so a final empty block closes it.
    data += std::string("\x03\x00", 2);   // the last block: fixed codes, empty
    // The part must stay under the inflation ratio the reader allows, so it is refused for neither
    // size nor ratio and has to be read to its end.
    ASSERT_LT(size / data.size(), vornicle::workbook::kMaxInflateRatio);

    const std::string name = "big.bin";
    std::string zip, dir;
    // A local header by hand: version 20, flags 0, method 8 (deflate), zero time and date; sizes
    // in the 32-bit fields, no ZIP64 field.
    le(zip, 0x04034b50, 4), le(zip, 20, 2), le(zip, 0, 2), le(zip, 8, 2), le(zip, 0, 4);
    le(zip, crc, 4), le(zip, data.size(), 4), le(zip, size, 4), le(zip, name.size(), 2), le(zip, 0, 2);
    zip += name;
    zip += data;
    const uint64_t dirAt = zip.size();
    // The matching central header, with its local header at offset 0.
    le(dir, 0x02014b50, 4), le(dir, 20, 2), le(dir, 20, 2), le(dir, 0, 2), le(dir, 8, 2), le(dir, 0, 4);
    le(dir, crc, 4), le(dir, data.size(), 4), le(dir, size, 4), le(dir, name.size(), 2), le(dir, 0, 2), le(dir, 0, 2);
    le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4), le(dir, 0, 4);
    dir += name;
    zip += dir;
    // End record: one entry on this disk and in all, the directory's size and offset, no comment.
    le(zip, 0x06054b50, 4), le(zip, 0, 2), le(zip, 0, 2), le(zip, 1, 2), le(zip, 1, 2), le(zip, dir.size(), 4);
    le(zip, dirAt, 4), le(zip, 0, 2);
    // The packed data is now copied into zip, so this copy is freed before the 2.5 GiB are read.
    data.clear();
    data.shrink_to_fit();

    vornicle::workbook::XlsxZip package;
    vornicle::workbook::ReadError error;
    // The package is read straight through XlsxZip, with no workbook around it; its sizes are
    // checked when the part is opened.
    ASSERT_TRUE(package.openMemory(std::move(zip), error)) << error.text();
    ASSERT_TRUE(package.openPart(name, size, error)) << error.text();
    std::vector<char> buffer(kChunk);
    uint64_t read = 0;
    uint64_t differ = 0;   // bytes that are not the chunk's at their place
    for (;;) {
        // read returns a negative value on failure, 0 at the end of the part, and otherwise the
        // number of bytes it wrote.
        const long n = package.read(buffer.data(), static_cast<unsigned>(buffer.size()), error);
        ASSERT_GE(n, 0) << error.text() << " after " << read << " bytes";
        if (n == 0)
            break;
        // Checks every 4,093rd byte against the byte the chunk holds at the same place in the
        // part, modulo 1 MiB, which keeps the check short while any shift of the data would still
        // show.
        for (long i = 0; i < n; i += 4093)
            differ += buffer[static_cast<size_t>(i)] != chunk[(read + static_cast<uint64_t>(i)) % kChunk] ? 1 : 0;
        read += static_cast<uint64_t>(n);
    }
    EXPECT_EQ(read, size);
    EXPECT_EQ(differ, 0u);
}

TEST(ReadWorkbookFile, PackagesThatCannotBeReadAsTheyStandAreRefused)
{
    // Builds the one-sheet parts and lets `change` alter the sheet, which is parts[3].
    const auto withSheet = [](auto change) {
        std::vector<ZipPart> parts = sheetParts(kOneCellSheet);
        change(parts[3]);
        return parts;
    };
    // A case with no text is damaged after the package is built.
    const struct {
        const char* what;
        std::vector<ZipPart> parts;
        const char* text;
    } cases[] = {
        // Declared sizes only (the data is a few bytes): refused before a byte is read.
        {"a sheet declared 5.7 GB in ZIP64 fields",
         withSheet([](ZipPart& p) { p.zip64Central = p.zip64Local = true, p.declaredSize = 6120328397; }),
         "工作簿超出读取限制：xl/worksheets/sheet1.xml解压后有6120328397字节，超过4GB的上限"},
        {"a sheet declared one byte over 4 GB",
         withSheet([](ZipPart& p) { p.zip64Central = p.zip64Local = true, p.declaredSize = (uint64_t(4) << 30) + 1; }),
         "工作簿超出读取限制：xl/worksheets/sheet1.xml解压后有4294967297字节，超过4GB的上限"},
        {"a sheet declared 2.5 GB from a few bytes",
         withSheet([](ZipPart& p) { p.zip64Central = true, p.declaredSize = uint64_t(5) << 29; }),
         "工作簿超出读取限制：xl/worksheets/sheet1.xml从"},
        {"the directory marks the size as 64-bit but has no ZIP64 field",
         withSheet([](ZipPart& p) { p.zip64Central = true, p.name = p.name; }), nullptr},
        {"two parts of the same name, in another case",
         [] {
             // Names are compared without regard to case, so this second sheet part collides with
             // the first one.
             std::vector<ZipPart> parts = sheetParts(kOneCellSheet);
             parts.push_back({"XL/Worksheets/Sheet1.xml", "<worksheet/>"});
             return parts;
         }(),
         "文件已损坏：zip压缩包中有重名的部分：xl/worksheets/sheet1.xml"},
        {"two parts of the same name, a leading slash on one",
         [] {
             // A leading slash is dropped before comparing, so "/xl/workbook.xml" collides with
             // "xl/workbook.xml".
             std::vector<ZipPart> parts = sheetParts(kOneCellSheet);
             parts.insert(parts.begin(), {"/xl/workbook.xml", "<workbook/>"});
             return parts;
         }(),
         "文件已损坏：zip压缩包中有重名的部分：xl/workbook.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = storedZip(c.parts);
        std::string text = c.text ? c.text : "";
        if (!c.text) {
            // Drop the ZIP64 field of the sheet's directory entry: its sizes
            // stay 0xFFFFFFFF with nothing to say what they are.
            const size_t entry = headerOf(bytes, std::string("PK\x01\x02", 4), 46, "xl/worksheets/sheet1.xml");
            ASSERT_NE(entry, std::string::npos);
            bytes[entry + 30] = 0;
            text = "文件已损坏：zip目录错误";
        }
        // The package must be refused the same way from the file and from memory, and no row may
        // come out of it.
        const Read r = readBothWays(bytes, "refused.xlsx");
        EXPECT_EQ(r.error.text().substr(0, text.size()), text) << r.error.text();
        EXPECT_TRUE(r.rows.empty());
    }
}

// A stored package with no ZIP64 fields; each case changes one byte of the sheet's local header,
// leaving the directory as it was.
TEST(ReadWorkbookFile, LocalHeadersMustAgreeWithTheDirectory)
{
    const std::string original = storedZip(sheetParts(kOneCellSheet));
    const size_t local = headerOf(original, std::string("PK\x03\x04", 4), 30, "xl/worksheets/sheet1.xml");
    ASSERT_NE(local, std::string::npos);
    // XOR with 8 turns stored method 0 into deflate; offsets 14, 18 and 22 hold the CRC-32, the
    // packed size and the unpacked size, and 30 + 3 is the fourth byte of the name.
    const struct {
        const char* what;
        size_t at;
        char value;
    } cases[] = {
        {"another method", 8, 8},
        {"another CRC-32", 14, 1},
        {"another packed size", 18, 1},
        {"another unpacked size", 22, 1},
        {"another name", 30 + 3, 'X'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = original;
        bytes[local + c.at] = static_cast<char>(bytes[local + c.at] ^ c.value);
        const Read r = readBytes(bytes);
        // Each mismatch is reported as the same damage, naming the part.
        EXPECT_EQ(r.error.text(), "文件已损坏：zip文件头与目录不符：xl/worksheets/sheet1.xml");
    }
}

// A directory is refused during open, with its kind and path, before any read is tried.
TEST(ReadWorkbookFile, AFolderIsRefusedAtOnce)
{
    // FIFOs and devices: read_workbook_posix.cpp.
    const std::string path = VORNICLE_TEST_DATA;
    ReadError error;
    EXPECT_EQ(WorkbookReader::open(path, error), nullptr);
    EXPECT_EQ(error.kind, ReadErrorKind::NotRegular);
    EXPECT_EQ(error.text(), "不是普通文件：" + path);
}

}  // namespace

// .xls workbooks built here: BIFF8 records, a workbook stream, and a compound
// file around it whose allocation table needs DIFAT sectors.
namespace {

// A BIFF record: its type and body length, two bytes each, then the body.
std::string biffRecord(uint16_t type, const std::string& body)
{
    std::string r;
    le(r, type, 2), le(r, body.size(), 2);
    return r + body;
}

// Every cell record's body starts with the row, the column and a format index, two bytes each; the
// format index is always 0 here.
std::string biffCell(uint16_t row, uint16_t col, const std::string& rest)
{
    std::string b;
    le(b, row, 2), le(b, col, 2), le(b, 0, 2);  // row, column, XF 0
    return b + rest;
}

// A NUMBER record, its body cut to `keep` bytes when given.
std::string biffNumber(uint16_t row, uint16_t col, double v, size_t keep = 14)
{
    // The bytes of the double copied as they are, since a NUMBER record holds them as a
    // little-endian IEEE 754 value.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::string b;
    le(b, bits, 8);
    // A full body is 14 bytes: 6 for row, column and format, 8 for the value; keep = 10 keeps only
    // half of the value.
    return biffRecord(0x0203, biffCell(row, col, b).substr(0, keep));
}

// A BIFF8 workbook stream of one sheet holding `cells` (records), with the
// shared strings `sst` (8-bit characters).
std::string biff8Workbook(const std::string& cells, const std::vector<std::string>& sst = {})
{
    std::string bof;
    // BOF body: BIFF8 version 0x0600 and type 0x0005 for the workbook globals, then 12 zero bytes.
    le(bof, 0x0600, 2), le(bof, 0x0005, 2), le(bof, 0, 4), le(bof, 0, 8);
    std::string sheetBof = bof;
    // Byte 2 is the low byte of the type, so 0x10 turns the same BOF into a worksheet's.
    sheetBof[2] = 0x10;
    std::string sstBody;
    // The total and the count of distinct strings, both the number of strings given.
    le(sstBody, sst.size(), 4), le(sstBody, sst.size(), 4);
    for (const std::string& s : sst)
        le(sstBody, s.size(), 2), le(sstBody, 0, 1), sstBody += s;
    const std::string head = biffRecord(0x0809, bof) + biffRecord(0x00FC, sstBody);
    const std::string eof = biffRecord(0x000A, "");
    // The sheet record's full size: a 4-byte record header, a 4-byte stream position, 4 bytes of
    // flags and name length, and the 6 bytes of "Sheet1".
    const size_t boundSize = 4 + 4 + 4 + 6;
    std::string bound;
    // The sheet's BOF comes after head, this record and the globals' EOF, so that sum is the
    // stream position the record points to.
    le(bound, head.size() + boundSize + eof.size(), 4), le(bound, 0, 2), le(bound, 6, 1), le(bound, 0, 1);
    bound += "Sheet1";
    // Globals first (BOF, SST, sheet record, EOF), then the sheet's BOF, its cells and its EOF.
    return head + biffRecord(0x0085, bound) + eof + biffRecord(0x0809, sheetBof) + cells + eof;
}

// Each cell record too short for its value reads as empty and is counted: B1, C1, E1, F1, G1, the
// NUMBER without a column and the 4-byte MULRK make seven, while H1, past G, is not counted.
TEST(ReadXls, RecordsTooShortForTheirValueAreCounted)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::string cells;
    cells += biffNumber(0, 0, 1.5);                                     // A1 1.5
    cells += biffNumber(0, 1, 2.5, 10);                                 // B1 NUMBER cut in its value
    std::string sstCell;
    le(sstCell, 0, 4);
    // Cut to 8 bytes, two short of the 4-byte string index after the 6 cell bytes.
    cells += biffRecord(0x00FD, biffCell(0, 2, sstCell).substr(0, 8));  // C1 LABELSST without its index
    cells += biffRecord(0x00FD, biffCell(0, 3, sstCell));               // D1 "sst"
    cells += biffRecord(0x027E, biffCell(0, 4, "\x02"));                // E1 RK cut
    cells += biffRecord(0x0205, biffCell(0, 5, "\x01"));                // F1 BOOLERR cut
    cells += biffRecord(0x0006, biffCell(0, 6, std::string(13, '\0'))); // G1 FORMULA cut
    cells += biffNumber(0, 7, 3.5, 10);                                 // H1: past G, not counted
    cells += biffRecord(0x0203, std::string(2, '\0'));                  // NUMBER without a column
    cells += biffRecord(0x00BD, biffCell(0, 0, "").substr(0, 4));       // MULRK of 4 bytes
    // One rule for odd values (cell_text.h): NaN and infinity empty, texts verbatim.
    cells += biffNumber(1, 0, nan) + biffNumber(1, 1, inf) + biffNumber(1, 2, -inf);
    std::string sstCell1;
    le(sstCell1, 1, 4);
    cells += biffRecord(0x00FD, biffCell(1, 3, sstCell1));              // D2 "0x10"

    ReadError error;
    auto reader = WorkbookReader::openMemory(biff8Workbook(cells, {"sst", "0x10"}), error);
    ASSERT_NE(reader, nullptr) << error.text();
    std::vector<WorkbookRow> rows;
    WorkbookRow r;
    while (reader->nextRow(r, error))
        rows.push_back(r);
    ASSERT_FALSE(error) << error.text();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], row({"1.5", "", "", "sst"}));
    EXPECT_EQ(rows[1], row({"", "", "", "0x10"}));
    // A cut FORMULA record is counted here, not as a formula without a result.
    EXPECT_EQ(reader->recordsCutShort(), 7);
    EXPECT_EQ(reader->formulasWithoutResult(), 0);
}

// The note for the log names either count or both, and is empty when there are none.
TEST(ReadXls, TheLogLineNamesEveryCellReadAsEmpty)
{
    using vornicle::workbook::blankCellsNote;
    EXPECT_EQ(blankCellsNote(0, 0), "");
    EXPECT_EQ(blankCellsNote(3, 0), "有3个公式单元格没有计算结果，按空白读入");
    EXPECT_EQ(blankCellsNote(0, 2), "有2个单元格记录不完整，按空白读入");
    EXPECT_EQ(blankCellsNote(3, 2), "有3个公式单元格没有计算结果、2个单元格记录不完整，按空白读入");
}

// A version 3 compound file (512-byte sectors) of the given streams, each
// stored in regular sectors (at least 4,096 bytes), the FAT and DIFAT sectors
// after them. The first stream's chain visits its sectors evens first, so
// a reader must follow the table rather than count on order.
std::string compoundFile(const std::vector<std::pair<std::string, std::string>>& streams)
{
    // The compound-file values for the end of a chain, a free sector, a FAT sector and a DIFAT
    // sector.
    constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
    std::vector<uint32_t> starts;
    std::vector<std::vector<uint32_t>> chains;
    uint32_t next = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        // Sectors of 512 bytes, rounded up: 5,000 bytes take 10.
        const uint32_t n = static_cast<uint32_t>((streams[i].second.size() + 511) / 512);
        std::vector<uint32_t> chain;
        // The first stream's chain takes its even sectors, then the odd ones: five sectors from
        // next give next, next+2, next+4, next+1, next+3.
        for (uint32_t k = 0; k < n; k += (i == 0 ? 2 : 1))
            chain.push_back(next + k);
        if (i == 0)
            for (uint32_t k = 1; k < n; k += 2)
                chain.push_back(next + k);
        chains.push_back(chain);
        next += n;
    }
    const uint32_t dirSector = next;
    // Four 128-byte directory entries fit in a sector, and the root entry comes first: two streams
    // make three entries, one sector.
    const uint32_t dirSectors = static_cast<uint32_t>((streams.size() + 1 + 3) / 4);
    uint32_t fat = 0, difat = 0;
    // More FAT sectors can call for one more, since FAT and DIFAT sectors must be mapped too, so
    // this repeats until the counts stop changing. From 16,140 sectors it first asks for 127 FAT
    // and 1 DIFAT sector; with those, 16,268 sectors need 128 FAT sectors; with 16,269 the counts
    // hold at 128 and 1.
    for (;;) {  // FAT and DIFAT sectors to cover every sector, themselves included
        const uint32_t total = dirSector + dirSectors + fat + difat;
        // A FAT sector holds 128 four-byte entries; the header lists 109 FAT sectors, and each
        // DIFAT sector lists 127 more.
        const uint32_t needFat = (total + 127) / 128;
        const uint32_t needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fat && needDifat == difat)
            break;
        fat = needFat, difat = needDifat;
    }
    const uint32_t fatStart = dirSector + dirSectors, difatStart = fatStart + fat;
    // The table has a full 128 entries per FAT sector; entries for sectors that do not exist stay
    // free.
    std::vector<uint32_t> table(size_t(fat) * 128, kFree);
    for (const auto& chain : chains)
        for (size_t k = 0; k < chain.size(); ++k)
            table[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : kEnd;
    for (uint32_t k = 0; k < dirSectors; ++k)
        table[dirSector + k] = k + 1 < dirSectors ? dirSector + k + 1 : kEnd;
    for (uint32_t k = 0; k < fat; ++k)
        table[fatStart + k] = kFatSect;
    for (uint32_t k = 0; k < difat; ++k)
        table[difatStart + k] = kDifSect;

    std::string out;
    out += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0');
    // Minor version 0x3E, major version 3, byte order 0xFFFE, sector shift 9 for 512-byte sectors,
    // mini sector shift 6, then six reserved bytes.
    le(out, 0x3E, 2), le(out, 3, 2), le(out, 0xFFFE, 2), le(out, 9, 2), le(out, 6, 2), out += std::string(6, '\0');
    // Directory sector count 0 (version 3 uses none), the FAT sector count, the first directory
    // sector, a transaction signature of 0, and the mini stream cutoff of 4,096 bytes.
    le(out, 0, 4), le(out, fat, 4), le(out, dirSector, 4), le(out, 0, 4), le(out, 4096, 4);
    // No mini FAT, since every stream is at least 4,096 bytes, then the first DIFAT sector (or the
    // end mark) and the DIFAT sector count.
    le(out, kEnd, 4), le(out, 0, 4), le(out, difat ? difatStart : kEnd, 4), le(out, difat, 4);
    // The header's 109 DIFAT entries: the first FAT sectors, then free.
    for (uint32_t k = 0; k < 109; ++k)
        le(out, k < fat ? fatStart + k : kFree, 4);
    // Each stream's k-th 512 bytes go into the k-th sector of its chain.
    std::string data(size_t(dirSector) * 512, '\0');
    for (size_t i = 0; i < streams.size(); ++i)
        for (size_t k = 0; k < chains[i].size(); ++k)
            data.replace(size_t(chains[i][k]) * 512, std::min<size_t>(512, streams[i].second.size() - k * 512),
                         streams[i].second, k * 512, 512);
    out += data;
    std::string dir;
    // A 128-byte directory entry: the name in UTF-16LE padded to 64 bytes, its length in bytes
    // with the terminator, type, colour 1, no left sibling, a right sibling, a child, 36 zero
    // bytes, the start sector and a 64-bit size whose upper half is 0.
    auto entry = [&dir](const std::string& name, uint8_t type, uint32_t right, uint32_t child, uint32_t start,
                        uint64_t size) {
        std::string e;
        for (char c : name)
            le(e, static_cast<unsigned char>(c), 2);
        e.resize(64, '\0');
        le(e, (name.size() + 1) * 2, 2), le(e, type, 1), le(e, 1, 1), le(e, 0xFFFFFFFF, 4), le(e, right, 4);
        le(e, child, 4), e += std::string(36, '\0'), le(e, start, 4), le(e, size, 4), le(e, 0, 4);
        dir += e;
    };
    // The root storage is type 5 with entry 1 as its child; its start is the end mark since there
    // is no mini stream.
    entry("Root Entry", 5, 0xFFFFFFFF, 1, kEnd, 0);
    // Stream i is entry i + 1 and names entry i + 2 as its right sibling, so the streams hang in a
    // row under the root.
    for (size_t i = 0; i < streams.size(); ++i)
        entry(streams[i].first, 2, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFF, 0xFFFFFFFF,
              chains[i].front(), streams[i].second.size());
    dir.resize(size_t(dirSectors) * 512, '\0');
    out += dir;
    for (uint32_t v : table)
        le(out, v, 4);
    // Each DIFAT sector lists the 127 FAT sectors after the ones listed before it, then the next
    // DIFAT sector or the end mark.
    for (uint32_t k = 0; k < difat; ++k) {
        for (uint32_t i = 0; i < 127; ++i) {
            const uint32_t index = 109 + k * 127 + i;
            le(out, index < fat ? fatStart + index : kFree, 4);
        }
        le(out, k + 1 < difat ? difatStart + k + 1 : kEnd, 4);
    }
    return out;
}

// Each NUMBER record is 18 bytes, so 65,536 rows of 7 make 8,257,536 bytes, while the 109 FAT
// sectors in the header map 109 × 128 × 512 = 7,143,424 bytes.
TEST(ReadXls, AllocationTablesPastTheHeadersEntriesAreFollowed)
{
    // 65,536 rows of 7 numbers: an 8 MB workbook stream, more than the 109
    // FAT sectors the header lists (13,952 sectors) can describe.
    std::string cells;
    cells.reserve(size_t(65536) * 7 * 18);
    for (uint32_t r = 0; r < 65536; ++r)
        for (uint16_t c = 0; c < 7; ++c)
            cells += biffNumber(static_cast<uint16_t>(r), c, r * 10.0 + c);
    const std::string stream = biff8Workbook(cells);
    std::string tail(5000, '\0');
    // A pattern that shifts every 256 bytes, so a sector of Tail read from the wrong place would
    // differ.
    for (size_t i = 0; i < tail.size(); ++i)
        tail[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    const std::string file = compoundFile({{"Workbook", stream}, {"Tail", tail}});
    ASSERT_GT(file.size(), size_t(109) * 128 * 512) << "the file must need DIFAT sectors";

    vornicle::workbook::CfbFile cfb;
    vornicle::workbook::CfbError cfbError;
    // The compound file is first read on its own, and each stream is compared to the bytes it was
    // built from.
    ASSERT_TRUE(cfb.parse(file, cfbError)) << cfbError.detail;
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"Workbook", &stream}, {"Tail", &tail}}) {
        SCOPED_TRACE(name);
        std::string out;
        ASSERT_TRUE(cfb.readStream(name, out, cfbError)) << cfbError.detail;
        ASSERT_EQ(out.size(), bytes->size());
        EXPECT_TRUE(out == *bytes) << "first difference at byte "
                                   << (std::mismatch(out.begin(), out.end(), bytes->begin()).first - out.begin());
    }

    ReadError error;
    auto reader = WorkbookReader::openMemory(file, error);
    ASSERT_NE(reader, nullptr) << error.text();
    WorkbookRow r, last;
    int64_t rows = 0;
    while (reader->nextRow(r, error))
        ++rows, last = r;
    ASSERT_FALSE(error) << error.text();
    EXPECT_EQ(rows, 65536);
    // The last row is row 65,535, so its values run from 655350 to 655356.
    EXPECT_EQ(last, row({"655350", "655351", "655352", "655353", "655354", "655355", "655356"}));
}

}  // namespace
