// What vornicle-cli says on standard error besides its errors, run as real
// processes: a log line that could not be written, and cells longer than a
// workbook cell holds.
#include "test_support.h"
#include "test_system.h"
#include "text_workbook.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct CliRun {
    int status = -1;
    QString err;
};

CliRun runCli(const QString& home, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(VORNICLE_CLI), QStringList{"--home", home} + args);
    EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// The day's log file, as the log names it, for today and tomorrow (a run
// may cross midnight).
QStringList dayLogFiles(const QString& home)
{
    QStringList files;
    for (int day = 0; day < 2; ++day)
        files << QDir(home).filePath(QDate::currentDate().addDays(day).toString(QStringLiteral("yyyy年MM月dd日")) +
                                     QStringLiteral("login.txt"));
    return files;
}

struct LogCase {
    const char* what;
    std::function<void(const QString& home)> breakLog;  // null: the log works
    QStringList args;
    int status;      // what the command earns, the log aside
    QString reason;  // the Chinese reason of the log failure; empty: none
    QString names{}; // the file named as the one that failed (its name's end)
};

// Runs the case's command on a fresh database whose log the case breaks.
void expectLogFailureReported(const LogCase& c)
{
    SCOPED_TRACE(c.what);
    const QString home = vornicle::test::makeTempDir();
    ASSERT_EQ(runCli(home, {"init"}).status, 0);
    if (c.breakLog)
        c.breakLog(home);
    const CliRun r = runCli(home, c.args);
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    const QString line = QStringLiteral("vornicle-cli: 无法写入日志文件（");
    if (c.reason.isEmpty()) {
        EXPECT_FALSE(r.err.contains(line)) << r.err.toStdString();
        return;
    }
    EXPECT_EQ(r.err.count(line), 1) << r.err.toStdString();
    // The reason first, then the file that failed.
    EXPECT_TRUE(r.err.contains(line + c.reason + QStringLiteral("）：") + home)) << r.err.toStdString();
    if (!c.names.isEmpty()) {
        EXPECT_TRUE(r.err.contains(c.names + QStringLiteral("\n"))) << r.err.toStdString();
    }
}

TEST(CliReports, ALogLineThatCannotBeWrittenReachesStandardErrorOnce)
{
    const QString month = vornicle::test::testDataFile("import_month.xlsx");
    auto logFileIsAFolder = [](const QString& home) {
        for (const QString& f : dayLogFiles(home))
            ASSERT_TRUE(QDir().mkpath(f));
    };
    auto lockIsAFolder = [](const QString& home) { ASSERT_TRUE(QDir(home).mkdir(".vornicle-log.lock")); };
    auto temporaryIsAFolder = [](const QString& home) {
        for (const QString& f : dayLogFiles(home))
            ASSERT_TRUE(QDir(home).mkdir("." + QFileInfo(f).fileName() + ".vornicle-tmp"));
    };
    auto logFileIsAFifo = [](const QString& home) {
        for (const QString& f : dayLogFiles(home))
            ASSERT_TRUE(vornicle::test::MakeFifo(f.toStdString()));
    };
    std::vector<LogCase> cases = {
        {"a working log says nothing", nullptr, {"import-consumption", month}, 0, {}},
        {"the day's log file is a folder", logFileIsAFolder, {"import-consumption", month}, 0,
         "这是一个文件夹，不是文件"},
        {"the log's lock file is a folder", lockIsAFolder, {"import-consumption", month}, 0,
         "这是一个文件夹，不是文件", "/.vornicle-log.lock"},
        {"the log's temporary name is a folder", temporaryIsAFolder, {"import-consumption", month}, 0,
         "这是一个文件夹，不是文件", "login.txt.vornicle-tmp"},
        {"a failing command keeps its status", logFileIsAFolder,
         {"import-consumption", vornicle::test::testDataFile("read_empty.xlsx")}, 1, "这是一个文件夹，不是文件"},
    };
    // Where the system has FIFOs (not Windows).
    if (vornicle::test::MakeFifo(vornicle::test::makeTempDir().toStdString() + "/probe")) {
        cases.push_back({"the day's log file is a FIFO", logFileIsAFifo, {"import-consumption", month}, 0,
                         "不是普通文件（管道或设备）", "login.txt"});
    }
    for (const LogCase& c : cases)
        expectLogFailureReported(c);
}

TEST(CliReports, ALogInAReadOnlyDataDirectoryReachesStandardErrorOnce)
{
    // Permission bits do not stop root: run as a user they stop.
    switch (vornicle::test::RunUnprivilegedWhenRoot()) {
    case vornicle::test::Unprivileged::Ran:
        return;
    case vornicle::test::Unprivileged::Impossible:
        GTEST_SKIP() << "root, and no way to run as another user";
    case vornicle::test::Unprivileged::NotRoot:
        break;
    }
    expectLogFailureReported({"the data directory is read-only",
                              [](const QString& home) {
                                  ASSERT_TRUE(QFile::setPermissions(
                                      home, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
                              },
                              {"list", "consumption"}, 0, "没有写入权限"});
}

TEST(CliReports, AnImportSaysHowManyCellsAreLongerThanAWorkbookCell)
{
    const QString home = vornicle::test::makeTempDir();
    ASSERT_EQ(runCli(home, {"init"}).status, 0);
    const QString file = QDir(home).filePath("long.xlsx");
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(
        file, {{"消费日期", "时间", "编号"}, {"2020/3/13", std::string(32768, 'a'), "1"}, {"2020/3/14", "8:00", "2"}}));
    const CliRun r = runCli(home, {"import-consumption", file});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.trimmed(), QStringLiteral("vornicle-cli: 有1个单元格超过32767个字符（工作簿单元格的上限），"
                                              "已完整读入；导出为xls或xlsx时只写入前32767个字符"));
}

}  // namespace
