// Exporting a list through ExportListView: format by extension, replacing the
// target only when complete, and the save dialog's extension.
#include "exchange/export_list_view.h"
#include "lists/report_list.h"
#include "test_support.h"
#include "workbook/xls_writer.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace vornicle {
namespace {

constexpr const char* kTitles = "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|";

void fillRows(ReportList& list, int rows)
{
    for (int r = 0; r < rows; ++r)
        list.appendRow(std::vector<std::string>{"2024/5/1", "8:30:00", "00" + std::to_string(r), "张三", "财务部",
                                                "12.5", "早餐"});
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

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

TEST(WriteExport, FailedExportLeavesTheOldFileAndNoTemporaryFile)
{
    for (const char* name : {"old.xlsx", "old.xls"}) {
        SCOPED_TRACE(name);
        const QString dir = test::makeTempDir();
        const QString path = dir + "/" + name;
        writeFile(path, "earlier export");
        // The last row holds a cell longer than a sheet cell can: the writer
        // fails after writing most of the temporary file.
        ReportList list(ConsumptionListColumns());
        fillRows(list, 3);
        list.appendRow(std::vector<std::string>{std::string(40000, 'a')});
        const ExportResult r = ExportListView(list, path.toStdString(), kTitles);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, WriteErrorKind::CellTooLong);
        EXPECT_EQ(test::readFileBytes(path), "earlier export");
        EXPECT_EQ(entries(dir), QStringList{name});

        // Without the fault the same export replaces the file.
        list.removeRow(3);
        ASSERT_TRUE(ExportListView(list, path.toStdString(), kTitles).ok);
        EXPECT_NE(test::readFileBytes(path), "earlier export");
        EXPECT_EQ(entries(dir), QStringList{name});
    }
}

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

TEST(WriteExport, CellLongerThanASheetHoldsIsAnError)
{
    for (const char* name : {"long.xls", "long.xlsx"}) {
        SCOPED_TRACE(name);
        ReportList list({{"t", 50}});
        list.appendRow(std::vector<std::string>{std::string(32767, 'a')});
        const QString dir = test::makeTempDir();
        const QString path = dir + "/" + name;
        EXPECT_TRUE(ExportListView(list, path.toStdString(), "t").ok);  // the most a cell holds

        writeFile(path, "old");
        std::string tooLong(16384, 'x');  // 32,768 characters, half of them three UTF-8 bytes long
        for (int i = 0; i < 16384; ++i)
            tooLong += "字";
        list.appendRow(std::vector<std::string>{tooLong});
        const ExportResult r = ExportListView(list, path.toStdString(), "t");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.text(), "单元格超过32767个字符：第3行第1列");
        EXPECT_EQ(test::readFileBytes(path), "old");
        EXPECT_EQ(entries(dir), QStringList{name});
    }
}

TEST(WriteExport, SymbolicLinksAreWrittenThrough)
{
    ReportList list(ConsumptionListColumns());
    fillRows(list, 1);
    for (const char* ext : {"txt", "xlsx", "xls"}) {
        SCOPED_TRACE(ext);
        const QString dir = test::makeTempDir();
        QDir(dir).mkpath("real");
        QDir(dir).mkpath("links");
        const std::string target = (dir + "/real/data." + ext).toStdString();
        const std::string absoluteLink = (dir + "/links/abs." + ext).toStdString();
        const std::string relativeLink = (dir + "/links/rel." + ext).toStdString();
        const std::string chain = (dir + "/links/chain." + ext).toStdString();
        writeFile(QString::fromStdString(target), "old");
        std::filesystem::create_symlink(target, absoluteLink);
        std::filesystem::create_symlink(std::string("../real/data.") + ext, relativeLink);
        std::filesystem::create_symlink(std::string("rel.") + ext, chain);
        for (const std::string& link : {absoluteLink, relativeLink, chain}) {
            SCOPED_TRACE(link);
            writeFile(QString::fromStdString(target), "old");
            const ExportResult r = ExportListView(list, link, kTitles);
            ASSERT_TRUE(r.ok) << r.error.text();
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_NE(test::readFileBytes(QString::fromStdString(target)), "old");
            EXPECT_EQ(entries(dir + "/real"), QStringList{QStringLiteral("data.") + ext});  // no temporary file
        }
        // A link to a file that does not exist yet creates that file.
        std::filesystem::remove(target);
        ASSERT_TRUE(ExportListView(list, absoluteLink, kTitles).ok);
        EXPECT_TRUE(std::filesystem::is_regular_file(target));
        EXPECT_TRUE(std::filesystem::is_symlink(absoluteLink));
    }
}

TEST(WriteExport, TargetsThatAreRefused)
{
    ReportList list(ConsumptionListColumns());
    fillRows(list, 1);
    using std::filesystem::perms;
    const QString dir = test::makeTempDir();
    const std::string readOnly = (dir + "/ro.xlsx").toStdString();
    writeFile(QString::fromStdString(readOnly), "kept");
    std::filesystem::permissions(readOnly, perms::owner_read | perms::group_read | perms::others_read);
    const std::string linkToReadOnly = (dir + "/link.xlsx").toStdString();
    std::filesystem::create_symlink(readOnly, linkToReadOnly);
    QDir(dir).mkpath("folder.txt");
    const std::string loop = (dir + "/loop.txt").toStdString();
    std::filesystem::create_symlink("loop.txt", loop);
    const struct {
        std::string path;
        WriteErrorKind kind;
        const char* text;
    } cases[] = {
        {readOnly, WriteErrorKind::ReadOnlyTarget, "文件是只读的，不能覆盖"},
        {linkToReadOnly, WriteErrorKind::ReadOnlyTarget, "文件是只读的，不能覆盖"},
        {(dir + "/folder.txt").toStdString(), WriteErrorKind::NotAFile, "目标不是普通文件"},
        {loop, WriteErrorKind::CannotCreate, "无法创建文件：符号链接层数太多"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ExportResult r = ExportListView(list, c.path, kTitles);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, c.kind);
        EXPECT_EQ(r.error.text(), c.text);
    }
    EXPECT_EQ(test::readFileBytes(QString::fromStdString(readOnly)), "kept");
    EXPECT_EQ(entries(dir), (QStringList{"link.xlsx", "ro.xlsx"}));  // nothing new
}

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
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathWithFilterExtension(c.typed, c.filter), c.path) << c.typed << " " << c.filter;
}

}  // namespace
}  // namespace vornicle
