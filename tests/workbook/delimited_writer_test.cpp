// The delimited text sheet writer, fed rows directly.
#include "test_support.h"
#include "workbook/delimited_writer.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>

namespace vornicle::workbook {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string tempPath(const char* name)
{
    return (test::makeTempDir() + "/" + name).toStdString();
}

// Runs begin, row for each row and finish, stopping at the first error.
WriteError writeRows(SheetWriter& writer, const std::vector<std::string>& titles, const Rows& rows, bool writeTitles)
{
    // begin receives the titles, the row count and whether to write the title line; if it fails,
    // the loop condition is already false, so no row is written and finish is never called.
    WriteError e = writer.begin(titles, static_cast<int64_t>(rows.size()), writeTitles);
    // The loop stops at the first failing row, and that error is returned as it stands, so finish
    // is not called on a half-written sheet.
    for (size_t r = 0; r < rows.size() && !e.failed(); ++r) {
        // These are views over the strings in rows[r], which the caller keeps alive for the whole
        // call, so the cells are not copied.
        const std::vector<std::string_view> cells(rows[r].begin(), rows[r].end());
        e = writer.row(cells);
    }
    // finish runs only when begin and every row succeeded, and its result becomes the result of
    // the whole write.
    return e.failed() ? e : writer.finish();
}

std::string fileText(const std::string& path) { return test::readFileBytes(QString::fromStdString(path)); }

// The bytes a UTF-8 text has in the encoding, by the C library's converter.
std::string inEncoding(std::string_view utf8, TextEncoding encoding)
{
    // The expected UTF-8 text is the test literal unchanged, so only GB18030 goes through the
    // converter.
    if (encoding == TextEncoding::Utf8)
        return std::string(utf8);
    // The expected bytes come from the C library's converter rather than from the writer, so the
    // comparison checks the writer's encoding against an outside source.
    test::TextConverter toGb18030("UTF-8", "GB18030");
    // Text that cannot be converted yields a marker string the writer should never produce, so the
    // case fails visibly instead of comparing against nothing.
    return toGb18030(utf8).value_or("(not convertible)");
}

// Each case in the next two tests runs once for every encoding listed here.
constexpr TextEncoding kEncodings[] = {TextEncoding::Gb18030, TextEncoding::Utf8};

TEST(DelimitedWriter, TitleLineAsGivenThenOneLinePerRow)
{
    const struct {
        const char* delimiter;
        const char* titleLine;
        bool writeTitles;
        Rows rows;
        const char* text;
    } cases[] = {
        {"|", "a|b|", false, {{"2024/5/1", "张三"}, {"", "x"}}, "2024/5/1|张三|\r\n|x|\r\n"},
        {",", "a,b", true, {{"1", "2"}}, "a,b\r\n1,2,\r\n"},
        // Missing cells are empty, cells past the titles are not written.
        {"|", "a|b|", false, {{"1"}, {"1", "2", "3"}}, "1||\r\n1|2|\r\n"},
        {"|", "a|b|", true, {}, "a|b|\r\n"},
    };
    for (const auto& c : cases) {
        for (const TextEncoding encoding : kEncodings) {
            SCOPED_TRACE(c.text);
            const std::string path = tempPath("out.txt");
            auto writer = makeDelimitedWriter(path, c.delimiter, c.titleLine, encoding);
            // The two titles fix the column count at two, so a one-cell row gets an empty second
            // cell and a third cell is dropped; each line ends with the delimiter and CRLF.
            EXPECT_FALSE(writeRows(*writer, {"a", "b"}, c.rows, c.writeTitles).failed());
            EXPECT_EQ(fileText(path), inEncoding(c.text, encoding));
        }
    }
}

TEST(DelimitedWriter, EveryRowStaysOneLine)
{
    // Cells are written unquoted; a "|", CR or LF (and the delimiter) inside a
    // cell becomes one blank each, and the changed cells are counted.
    const struct {
        std::vector<std::string> cells;
        const char* delimiter;
        const char* line;
        // changed counts cells, not characters: "||" becomes two blanks but counts once. With "::"
        // as the delimiter, "a::b" becomes "a  b", while the lone colon in "c:d" is not the
        // delimiter and stays, so that case counts one.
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
        for (const TextEncoding encoding : kEncodings) {
            SCOPED_TRACE(c.line);
            const std::string path = tempPath("out.txt");
            // The title line "a|b" is passed but not written, because writeTitles is false below.
            auto writer = makeDelimitedWriter(path, c.delimiter, "a|b", encoding);
            EXPECT_FALSE(writeRows(*writer, {"a", "b"}, {c.cells}, false).failed());
            EXPECT_EQ(writer->changedCells(), c.changed);
            EXPECT_EQ(fileText(path), inEncoding(c.line, encoding));
        }
    }
}

TEST(DelimitedWriter, TheEncodingWritesEveryCharacter)
{
    // GB18030 by default: GBK's bytes for GBK's characters, four-byte codes
    // for the rest; invalid UTF-8 becomes U+FFFD's code and is counted. UTF-8
    // writes the cells' bytes as they are.
    const struct {
        std::string cell;
        TextEncoding encoding;
        std::string bytes;
        // Only GB18030 output replaces invalid input: the same "a\xFF" in UTF-8 passes through
        // with a count of zero.
        long long replaced;
    } cases[] = {
        {"张三", TextEncoding::Gb18030, "\xD5\xC5\xC8\xFD|\r\n", 0},
        {"€·—", TextEncoding::Gb18030, "\xA2\xE3\xA1\xA4\xA1\xAA|\r\n", 0},
        {"\xF0\xA0\x80\x80", TextEncoding::Gb18030, "\x95\x32\x82\x36|\r\n", 0},  // U+20000
        {"a\xFF", TextEncoding::Gb18030, "a\x84\x31\xA4\x37|\r\n", 1},
        {"a\xFF", TextEncoding::Utf8, "a\xFF|\r\n", 0},
        {"张三", TextEncoding::Utf8, "张三|\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        const std::string path = tempPath("out.csv");
        auto writer = makeDelimitedWriter(path, "|", "a|", c.encoding);
        EXPECT_FALSE(writeRows(*writer, {"a"}, {{c.cell}}, false).failed());
        EXPECT_EQ(fileText(path), c.bytes);
        EXPECT_EQ(writer->replacedInvalid(), c.replaced);
    }
}

TEST(DelimitedWriter, NoRowsGiveAnEmptyFileAndNoTitlesNoFile)
{
    const std::string path = tempPath("empty.txt");
    // With titles off and no rows, begin and finish still create the file, and it is left zero
    // bytes long.
    EXPECT_FALSE(writeRows(*makeDelimitedWriter(path, "|", "a|"), {"a"}, {}, false).failed());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
    EXPECT_EQ(fileText(path).size(), 0u);

    const std::string none = tempPath("none.txt");
    // An empty title list fails at begin with NoColumns before any file is made, so the path must
    // not exist afterwards.
    EXPECT_EQ(makeDelimitedWriter(none, "|", "")->begin({}, 0, true).kind, WriteErrorKind::NoColumns);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(none)));
}

TEST(DelimitedWriter, ExistingFileIsTruncatedAndLargeSheetsAreWhole)
{
    Rows rows;
    const int count = 300000;  // several output blocks
    for (int r = 0; r < count; ++r)
        rows.push_back({std::to_string(r)});
    const std::string path = tempPath("big.txt");
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The old file holds 5,000,000 bytes, more than the new text needs, so any bytes left past
        // the new end would break the comparison.
        f.write(std::string(5000000, 'x').c_str());
    }
    // The default encoding is used; digits, "|" and CRLF have the same bytes in GB18030 and UTF-8,
    // so the expected text needs no conversion.
    ASSERT_FALSE(writeRows(*makeDelimitedWriter(path, "|", "n"), {"n"}, rows, false).failed());
    std::string expected;
    for (int r = 0; r < count; ++r)
        expected += std::to_string(r) + "|\r\n";
    EXPECT_EQ(fileText(path), expected);
}

TEST(DelimitedWriter, FailuresGiveTheSystemReasonInChinese)
{
    // /dev/full does not exist on every system; where it is missing, the second case gets an empty
    // path and the loop skips it.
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
        const WriteError e = writeRows(*makeDelimitedWriter(c.path, "|", "a|b|"), {"a", "b"}, {{"1", "2"}}, true);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.systemError, c.systemError);
        // The expected texts pair a message for the operation with one for the system error, for
        // example CannotCreate with ENOENT.
        EXPECT_EQ(e.text(), c.text);
    }
}

}  // namespace
}  // namespace vornicle::workbook
