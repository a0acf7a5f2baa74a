// Exporting a list through ExportListView: format by extension, replacing the
// target only when complete, and the save dialog's extension.
#include "exchange/export_list_view.h"
#include "lists/report_list.h"
#include "test_support.h"
#include "workbook/workbook_reader.h"
#include "workbook/xls_writer.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornicle {
namespace {

constexpr const char* kTitles = "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|";

// Numbers are the text "00" followed by r, so row 0 gives 000 and the leading zeros show that the
// cell was kept as text.
void fillRows(ReportList& list, int rows)
{
    for (int r = 0; r < rows; ++r)
        list.appendRow(std::vector<std::string>{"2024/5/1", "8:30:00", "00" + std::to_string(r), "张三", "财务部",
                                                "12.5", "早餐"});
}

// Hidden files are listed too. A leftover temporary file, whose name starts with a dot, would
// otherwise go unseen in the comparisons.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// An ASSERT here returns only from this helper; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The extension is matched in any case. Any other extension, no extension, a bare trailing dot, or
// a dot that appears only in a folder name is refused, and nothing is created.
TEST(WriteExport, FormatFollowsTheExtensionInAnyCase)
{
    ReportList list(ConsumptionListColumns());
    fillRows(list, 2);
    const struct {
        const char* name;
        const char* starts;  // leading bytes of the written file; null: nothing written
    } cases[] = {
        {"a.txt", "2024/5/1|8:30:00|000|"},  // delimited, no header by default
        {"b.Txt", "2024/5/1|"},
        {"c.CSV", "2024/5/1|"},
        {"d.xlsx", "PK\x03\x04"},
        {"e.XLSX", "PK\x03\x04"},
        {"f.Xls", "\xD0\xCF\x11\xE0"},
        {"report", nullptr},
        {"g.pdf", nullptr},
        {"h.", nullptr},
        {"dir.x/name", nullptr},
    };
    for (const auto& c : cases) {
        const QString dir = test::makeTempDir();
        // Gives the last case a folder with a dot in its name while the file itself has no
        // extension.
        QDir(dir).mkpath("dir.x");
        const QString path = dir + "/" + c.name;
        const ExportResult r = ExportListView(list, path.toStdString(), kTitles);
        SCOPED_TRACE(c.name);
        if (c.starts) {
            EXPECT_TRUE(r.ok) << r.error.text();
            EXPECT_TRUE(test::readFileBytes(path).starts_with(c.starts));
            EXPECT_EQ(entries(dir), QStringList{c.name});  // no temporary file left
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error.kind, WriteErrorKind::UnknownFileType);
            EXPECT_EQ(r.error.text(), "只能导出为txt、csv、xls或xlsx文件");
            EXPECT_TRUE(entries(dir).isEmpty());
        }
    }
}

// Columns are picked by title. With the defaults the delimiter is | and the text export writes no
// header line.
TEST(WriteExport, DelimiterAndHeaderOptions)
{
    ReportList list({{"a", 50}, {"b", 50}});
    list.appendRow(std::vector<std::string>{"1", "2"});
    const QString path = test::makeTempDir() + "/x.csv";
    ASSERT_TRUE(ExportListView(list, path.toStdString(), "a|b", ",", true).ok);
    EXPECT_EQ(test::readFileBytes(path), "a,b\r\n1,2,\r\n");
    ASSERT_TRUE(ExportListView(list, path.toStdString(), "b|a").ok);
    EXPECT_EQ(test::readFileBytes(path), "2|1|\r\n");
}

// Files of this process may grow to `bytes` at most while it lives: a write
// past that fails (EFBIG), as on a full disk, instead of stopping the process.
class FileSizeLimit {
public:
    // Saves the old limit and handler, then lowers only the soft limit (rlim_cur), which any
    // process may do.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is restored before the handler, so no write can meet the lowered limit once
        // the default SIGXFSZ action is back.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(WriteExport, FailedExportLeavesTheOldFileAndNoTemporaryFile)
{
    for (const char* name : {"old.xlsx", "old.xls", "old.txt"}) {
        SCOPED_TRACE(name);
        const QString dir = test::makeTempDir();
        const QString path = dir + "/" + name;
        writeFile(path, "earlier export");
        // Rows of distinct texts that outgrow the limit: the write fails
        // after the temporary file took what the limit allows.
        ReportList list(ConsumptionListColumns());
        for (int r = 0; r < 3000; ++r)
            list.appendRow(std::vector<std::string>{std::to_string(r * 7919), std::to_string(r * 104729)});
        {
            // 16 << 10 is 16,384 bytes. The limit is lifted at the end of this block, before the
            // retry below.
            const FileSizeLimit limit(16 << 10);
            const ExportResult r = ExportListView(list, path.toStdString(), kTitles);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error.kind, WriteErrorKind::CannotWrite) << r.error.text();
        }
        // The failed export leaves the target as it was and removes its temporary file.
        EXPECT_EQ(test::readFileBytes(path), "earlier export");
        EXPECT_EQ(entries(dir), QStringList{name});

        // Without the fault the same export replaces the file.
        ASSERT_TRUE(ExportListView(list, path.toStdString(), kTitles).ok);
        EXPECT_NE(test::readFileBytes(path), "earlier export");
        EXPECT_EQ(entries(dir), QStringList{name});
    }
}

// A new file comes out with mode 0644. A replaced file keeps the old file's mode, here 0660,
// instead of taking the new-file mode.
TEST(WriteExport, PermissionsOfANewAndOfAReplacedFile)
{
    ReportList list(ConsumptionListColumns());
    fillRows(list, 1);
    using std::filesystem::perms;
    for (const char* name : {"p.txt", "p.xlsx", "p.xls"}) {
        SCOPED_TRACE(name);
        const std::string path = (test::makeTempDir() + "/" + name).toStdString();
        ASSERT_TRUE(ExportListView(list, path, kTitles).ok);
        EXPECT_EQ(std::filesystem::status(path).permissions(),
                  perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);

        const perms kept = perms::owner_read | perms::owner_write | perms::group_read | perms::group_write;
        std::filesystem::permissions(path, kept);
        ASSERT_TRUE(ExportListView(list, path, kTitles).ok);
        EXPECT_EQ(std::filesystem::status(path).permissions(), kept);
    }
}

// An empty title string selects no column. The result is NoColumns, the old file stays, and no
// temporary file is left behind.
TEST(WriteExport, NothingToWriteIsAnErrorAndKeepsTheOldFile)
{
    ReportList list(ConsumptionListColumns());
    fillRows(list, 1);
    for (const char* name : {"a.txt", "a.xlsx", "a.xls"}) {
        const QString dir = test::makeTempDir();
        const QString path = dir + "/" + name;
        writeFile(path, "old");
        const ExportResult r = ExportListView(list, path.toStdString(), "");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error.kind, WriteErrorKind::NoColumns) << name;
        EXPECT_EQ(test::readFileBytes(path), "old") << name;
        EXPECT_EQ(entries(dir), QStringList{name});
    }
}

TEST(WriteExport, MissingFolderIsAnError)
{
    ReportList list(ConsumptionListColumns());
    const ExportResult r = ExportListView(list, (test::makeTempDir() + "/no/such/x.txt").toStdString(), kTitles);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.text(), "无法创建文件：文件或文件夹不存在");
}

TEST(WriteExport, AFolderThatCannotBeWrittenIsNamedAsTheReason)
{
    // Permission bits do not stop root: run as a user they stop.
    switch (vornicle::test::RunUnprivilegedWhenRoot()) {
    case vornicle::test::Unprivileged::Ran:
        return;
    case vornicle::test::Unprivileged::Impossible:
        // GTEST_SKIP returns from the test, so this case does not fall through to the next one.
        GTEST_SKIP() << "root, and no way to run as another user";
    case vornicle::test::Unprivileged::NotRoot:
        break;
    }
    // The export needs write access to the target's folder, not only to the file. Its temporary
    // files are created beside the target, as the leftovers test shows.
    const QString dir = test::makeTempDir();
    const QString target = QDir(dir).filePath("out.csv");
    QFile(target).open(QIODevice::WriteOnly);   // a writable file ...
    ASSERT_EQ(::chmod(dir.toUtf8().constData(), 0555), 0);   // ... in a folder that is not
    ReportList list(ConsumptionListColumns());
    fillRows(list, 2);
    const ExportResult r = ExportListView(list, target.toStdString(), kTitles);
    ::chmod(dir.toUtf8().constData(), 0755);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.text(), "无法创建文件：文件夹" + dir.toStdString() + "没有写入权限");
}

// kXlsMaxRows rows fill a sheet exactly, and every third cell is empty, so empty rows also count.
// With the header this is 65,537 rows.
TEST(WriteExport, XlsRowLimit)
{
    ReportList list({{"n", 50}});
    for (int r = 0; r < workbook::kXlsMaxRows; ++r)
        list.appendRow(std::vector<std::string>{r % 3 ? std::to_string(r % 100) : std::string()});
    const QString dir = test::makeTempDir();
    const QString path = dir + "/big.xls";
    writeFile(path, "old");

    // A full sheet with the header is one row too many.
    ExportResult r = ExportListView(list, path.toStdString(), "n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, WriteErrorKind::TooManyRows);
    EXPECT_EQ(r.error.text(), "行数超过工作表的上限：xls工作表最多65536行，列表有65536行另加标题行，请导出为xlsx");
    EXPECT_EQ(test::readFileBytes(path), "old");
    EXPECT_EQ(entries(dir), QStringList{"big.xls"});

    // Without the header it fits exactly.
    r = ExportListView(list, path.toStdString(), "n", std::nullopt, false);
    EXPECT_TRUE(r.ok) << r.error.text();
    EXPECT_TRUE(test::readFileBytes(path).starts_with("\xD0\xCF\x11\xE0"));
}

TEST(WriteExport, XlsxRowLimit)
{
    // The xlsx sheet maximum is 1,048,576 rows. This many empty rows plus the header is one row
    // too many.
    ReportList list({{"n", 50}});
    list.reserveRows(1048576);
    {
        ListBatch batch(list);
        for (int r = 0; r < 1048576; ++r)
            list.appendRow();
    }
    const QString dir = test::makeTempDir();
    const QString path = dir + "/full.xlsx";
    writeFile(path, "old");
    const ExportResult r = ExportListView(list, path.toStdString(), "n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, WriteErrorKind::TooManyRows);
    EXPECT_NE(r.error.text().find("1048576行"), std::string::npos) << r.error.text();
    EXPECT_EQ(test::readFileBytes(path), "old");
    EXPECT_EQ(entries(dir), QStringList{"full.xlsx"});
}

// Column A of every row of a written workbook, as the import reads it.
std::vector<std::string> readColumnA(const QString& path)
{
    workbook::ReadError error;
    auto reader = workbook::WorkbookReader::open(path.toStdString(), error);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // On failure the function returns what it read so far.
    EXPECT_TRUE(reader) << error.text();
    std::vector<std::string> out;
    workbook::WorkbookRow row;
    // nextRow returns false both at the end and on an error, and the check on error afterwards
    // tells the two apart.
    while (reader && reader->nextRow(row, error))
        out.push_back(row[0]);
    EXPECT_FALSE(error) << error.text();
    return out;
}

std::string repeated(std::string_view piece, size_t times)
{
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Workbooks cut at the last whole character within 32,767 UTF-16 units. With 32,766 x's, a pair
// would end at unit 32,768, so the pair is dropped; after 32,765 x's it ends at unit 32,767 and is
// kept. Stray bytes are read back as one U+FFFD each.
TEST(WriteExport, WorkbooksCutTextsToWhatACellHoldsAndTextFilesKeepThemWhole)
{
    const std::string pair = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::string text;
        std::string inWorkbook;  // as the workbook reads back
        bool cut;
    } cases[] = {
        {"short", "短", "短", false},
        {"32,767 ASCII: the most a cell holds", std::string(32767, 'a'), std::string(32767, 'a'), false},
        {"32,768 ASCII", std::string(32768, 'a'), std::string(32767, 'a'), true},
        {"32,768 CJK, three UTF-8 bytes each", repeated("字", 32768), repeated("字", 32767), true},
        {"a pair across the limit is left out whole", std::string(32766, 'x') + pair + "y",
         std::string(32766, 'x'), true},
        {"a pair ending at the limit is kept", std::string(32765, 'x') + pair + "y", std::string(32765, 'x') + pair,
         true},
        {"16,384 pairs", repeated(pair, 16384), repeated(pair, 16383), true},
        {"32,768 stray bytes, a U+FFFD each", std::string(32768, '\xFF'), repeated(fffd, 32767), true},
    };
    ReportList list({{"t", 50}});
    std::vector<std::string> workbookColumn{"t"};
    // The count of cases expected to be cut: six of the eight.
    long long cut = 0;
    std::string textFile;
    std::string textFileValid;  // the stray bytes as U+FFFD each
    for (const auto& c : cases) {
        list.appendRow(std::vector<std::string>{c.text});
        workbookColumn.push_back(c.inWorkbook);
        cut += c.cut;
        textFile += c.text + "|\r\n";
        // Only the stray-byte case starts with byte 0xFF. Its GB18030 reading has one U+FFFD for
        // each byte.
        textFileValid += (c.text[0] == '\xFF' ? repeated(fffd, c.text.size()) : c.text) + "|\r\n";
    }
    // The UTF-8 text keeps the cells' bytes; GB18030 writes the stray bytes
    // as U+FFFD and counts them.
    for (const char* name : {"long.xlsx", "long.xls", "long.txt", "long.csv"}) {
        SCOPED_TRACE(name);
        const QString path = test::makeTempDir() + "/" + name;
        // In this test .txt is written as UTF-8, while .csv and both workbooks use GB18030.
        const bool utf8 = QString(name).endsWith(".txt");
        const ExportResult r = ExportListView(list, path.toStdString(), "t", std::nullopt, std::nullopt, {},
                                              utf8 ? TextEncoding::Utf8 : TextEncoding::Gb18030);
        ASSERT_TRUE(r.ok) << r.error.text();
        EXPECT_EQ(r.changedCells, 0);
        if (utf8) {
            EXPECT_EQ(r.cutCells, 0);
            EXPECT_EQ(r.replacedInvalid, 0);
            EXPECT_TRUE(test::readFileBytes(path) == textFile);
            continue;
        }
        if (QString(name).endsWith(".csv")) {
            EXPECT_EQ(r.cutCells, 0);
            // Each of the 32,768 stray bytes becomes U+FFFD and is counted; text files cut
            // nothing.
            EXPECT_EQ(r.replacedInvalid, 32768);
            EXPECT_TRUE(test::TextConverter("GB18030", "UTF-8")(test::readFileBytes(path)) == textFileValid);
            continue;
        }
        EXPECT_EQ(r.cutCells, cut);
        const std::vector<std::string> read = readColumnA(path);
        ASSERT_EQ(read.size(), workbookColumn.size());
        // Row 0 is the header t, so case i is at row i + 1.
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_TRUE(read[i + 1] == workbookColumn[i + 1]) << cases[i].what << ": " << read[i + 1].size()
                                                              << " bytes read";
    }
}

// A link is replaced itself, as any name is: what it points to is never
// written (a link to the program's database once turned it into the export).
TEST(WriteExport, ALinkIsReplacedNotWrittenThrough)
{
    ReportList list(ConsumptionListColumns());
    fillRows(list, 1);
    for (const char* ext : {"txt", "xlsx", "xls"}) {
        SCOPED_TRACE(ext);
        const QString dir = test::makeTempDir();
        QDir(dir).mkpath("real");
        QDir(dir).mkpath("links");
        const std::string target = (dir + "/real/data." + ext).toStdString();
        const std::string readOnly = (dir + "/real/ro." + ext).toStdString();
        writeFile(QString::fromStdString(target), "old");
        writeFile(QString::fromStdString(readOnly), "kept");
        // Owner-read only, so writing through the link would fail. The export has to replace the
        // link itself.
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
        const struct {
            const char* name;
            std::string pointsTo;
        } links[] = {
            {"abs", target},
            {"rel", std::string("../real/data.") + ext},
            {"chain", std::string("rel.") + ext},
            {"dangling", dir.toStdString() + "/real/missing." + ext},
            {"read-only", readOnly},
            {"loop", std::string("loop.") + ext},
        };
        for (const auto& l : links) {
            SCOPED_TRACE(l.name);
            const std::string link = (dir + "/links/" + l.name + "." + ext).toStdString();
            // Targets are given as written: rel resolves relative to links/, chain points to rel,
            // and loop points to itself.
            std::filesystem::create_symlink(l.pointsTo, link);
        }
        for (const auto& l : links) {
            SCOPED_TRACE(l.name);
            const std::string link = (dir + "/links/" + l.name + "." + ext).toStdString();
            const ExportResult r = ExportListView(list, link, kTitles);
            ASSERT_TRUE(r.ok) << r.error.text();
            // symlink_status does not follow links, so this checks that the name is now a regular
            // file and no longer a link.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
            EXPECT_NE(test::readFileBytes(QString::fromStdString(link)), "old");
            EXPECT_EQ(test::readFileBytes(QString::fromStdString(target)), "old");
            EXPECT_EQ(test::readFileBytes(QString::fromStdString(readOnly)), "kept");
            // Nothing is written or created in real/: the dangling link's target is not made and
            // no temporary file is left.
            EXPECT_EQ(entries(dir + "/real"), (QStringList{QStringLiteral("data.") + ext, QStringLiteral("ro.") + ext}));
        }
    }
}

// A read-only file and a folder named like a text file are each refused with their own kind and
// text, and no temporary file is left beside them.
TEST(WriteExport, TargetsThatAreRefused)
{
    ReportList list(ConsumptionListColumns());
    fillRows(list, 1);
    using std::filesystem::perms;
    const QString dir = test::makeTempDir();
    const std::string readOnly = (dir + "/ro.xlsx").toStdString();
    writeFile(QString::fromStdString(readOnly), "kept");
    std::filesystem::permissions(readOnly, perms::owner_read | perms::group_read | perms::others_read);
    QDir(dir).mkpath("folder.txt");
    const struct {
        std::string path;
        WriteErrorKind kind;
        const char* text;
    } cases[] = {
        {readOnly, WriteErrorKind::ReadOnlyTarget, "文件是只读的，不能覆盖"},
        {(dir + "/folder.txt").toStdString(), WriteErrorKind::NotAFile, "目标不是普通文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ExportResult r = ExportListView(list, c.path, kTitles);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, c.kind);
        EXPECT_EQ(r.error.text(), c.text);
    }
    EXPECT_EQ(test::readFileBytes(QString::fromStdString(readOnly)), "kept");
    EXPECT_EQ(entries(dir), (QStringList{"ro.xlsx"}));  // nothing new
}

// Leftovers named .<name>.<six letters or digits>.part are removed by the next export into the
// folder: those with content, and an empty one dated a minute back. Other names, a fresh empty one
// and a locked one stay.
TEST(WriteExport, LeftoversOfKilledExportsAreRemoved)
{
    ReportList list(ConsumptionListColumns());
    fillRows(list, 1);
    const QString dir = test::makeTempDir();
    // Left by exports killed before they finished (old enough, or with content).
    writeFile(dir + "/.a.txt.Ab12Cd.part", "half a file");
    writeFile(dir + "/.Template123456.xlsx.zzzzzz.part", "PK");
    const QString emptyOld = dir + "/.c.csv.a1B2c3.part";
    writeFile(emptyOld, "");
    std::filesystem::last_write_time(emptyOld.toStdString(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    // Empty and just created: perhaps an export that is starting; kept for now.
    writeFile(dir + "/.d.txt.Zz99Yy.part", "");
    // Not ours, or not looking like ours: kept.
    writeFile(dir + "/.a.txt.part", "x");
    writeFile(dir + "/a.txt.Ab12Cd.part", "x");
    writeFile(dir + "/.a.txt.Ab1-Cd.part", "x");
    writeFile(dir + "/.a.txt.Ab12Cd.partial", "x");
    // An export that is still running holds its temporary file locked.
    const QString running = dir + "/.b.xls.Qq11Ww.part";
    writeFile(running, "being written");
    const int held = ::open(running.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The exclusive flock marks the file as in use by a running export, and the export leaves it
    // alone.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(ExportListView(list, (dir + "/new.txt").toStdString(), kTitles).ok);
    ::close(held);
    EXPECT_EQ(entries(dir), (QStringList{".a.txt.Ab1-Cd.part", ".a.txt.Ab12Cd.partial", ".a.txt.part",
                                         ".b.xls.Qq11Ww.part", ".d.txt.Zz99Yy.part", "a.txt.Ab12Cd.part",
                                         "new.txt"}));

    // The running export's file goes once it is released.
    ASSERT_TRUE(ExportListView(list, (dir + "/new.txt").toStdString(), kTitles).ok);
    EXPECT_FALSE(QFile::exists(running));
}

TEST(WriteExport, SaveDialogExtension)
{
    const struct {
        const char* typed;
        int filter;
        const char* path;
    } cases[] = {
        {"/d/Template123456", 0, "/d/Template123456.txt"}, {"/d/a", 1, "/d/a.csv"},
        {"/d/a", 2, "/d/a.xls"},        {"/d/a", 3, "/d/a.xlsx"},
        {"/d/a", 4, "/d/a"},            {"/d/a.XLSX", 3, "/d/a.XLSX"},
        {"/d/a.xls", 3, "/d/a.xls"}, {"/d/report.csv", 0, "/d/report.csv"}, {"/d/a.b", 0, "/d/a.b.txt"},
        {"/d/a", -1, "/d/a"},
        // The UTF-8 text filters after "all files".
        {"/d/a", 5, "/d/a.txt"},        {"/d/a", 6, "/d/a.csv"},        {"/d/a.CSV", 5, "/d/a.CSV"},
        {"/d/a", 7, "/d/a"},
    };
    // Filters 0 to 3 and 5 to 6 add their extension unless the name already ends in txt, csv, xls
    // or xlsx in any case. That is why a.b gains .txt while a.xls stays under the xlsx filter.
    // Filters 4, 7 and -1 add nothing.
    for (const auto& c : cases)
        EXPECT_EQ(PathWithFilterExtension(c.typed, c.filter), c.path) << c.typed << " " << c.filter;
    const TextEncoding encodings[] = {TextEncoding::Gb18030, TextEncoding::Gb18030, TextEncoding::Gb18030,
                                      TextEncoding::Gb18030, TextEncoding::Gb18030, TextEncoding::Utf8,
                                      TextEncoding::Utf8,    TextEncoding::Gb18030};
    // Filters 5 and 6, the UTF-8 text filters, give UTF-8. Every other index, -1 included, gives
    // GB18030.
    for (int filter = -1; filter < static_cast<int>(std::size(encodings)); ++filter)
        EXPECT_EQ(EncodingOfFilter(filter), filter < 0 ? TextEncoding::Gb18030 : encodings[filter]) << filter;
}

}  // namespace
}  // namespace vornicle
