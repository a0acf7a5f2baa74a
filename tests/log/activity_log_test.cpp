/*
 * Tests the activity log end to end: the list model's empty-when-over-1000 rule for single and
 * batched appends, how ActivityLog stamps each message into an oldest-first list and a
 * newest-first file per day, and the free functions AppendLogLine and PrependToFile. Time is
 * pinned through ScopedTimeEnvironment, either to one fixed instant or to a ScriptedClock fed
 * values in advance, so stamps and day file names are predictable. File checks read raw bytes and
 * split them at CR LF, so a missing terminator shows up in the comparison. The concurrency tests
 * use threads and child writer processes started by startWriter, then parse the day's file with
 * writerLines to prove that no line is lost, repeated, reordered or torn, even when a writer is
 * killed mid-rewrite.
 */
#include "log/activity_log.h"
#include "log/log_file.h"
#include "log/time_text.h"
#include "log_test_support.h"
#include "test_support.h"
#include "test_system.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vornicle {
namespace {

using test::ScopedTimeEnvironment;
using test::ScriptedClock;

// The instant most tests pin the clock to; its stamps appear below as "2020-03-13 09:05:07:" in
// the list and with the hour, minute and second fields in the file.
const double kMorning = MakeAutomationDate(2020, 3, 13, 9, 5, 7);

// Builds a TimeEnvironment whose clock function always returns the captured instant, so every
// stamp and day file name taken during the test is identical.
TimeEnvironment fixedClock(double now)
{
    return TimeEnvironment{[now] { return now; }, [] { return 1; }};
}

std::string utf8(const char* s)
{
    return std::string(s);
}

// Path of a day's log file: the day text followed directly by "login.txt", with no separator
// between them.
QString dayFile(const QString& dir, const char* day)
{
    return dir + QStringLiteral("/") + QString::fromUtf8(day) + QStringLiteral("login.txt");
}

// Lines of a text split at CR LF (the last, empty, piece dropped).
std::vector<std::string> splitLines(const std::string& bytes)
{
    // For example, "a\r\nb" gives {"a", "b<no CR LF>"}, so a final unterminated line can never
    // match an expected line.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(pos) + "<no CR LF>");
            break;
        }
        lines.push_back(bytes.substr(pos, end - pos));
        // Skips the two bytes of the CR LF terminator.
        pos = end + 2;
    }
    return lines;
}

std::vector<std::string> fileLines(const QString& path)
{
    return splitLines(test::readFileBytes(path));
}

// Runs the event loop until pred holds or 5 s pass.
template <typename Pred>
bool waitFor(Pred pred)
{
    QDeadlineTimer deadline(5000);
    while (!pred() && !deadline.hasExpired()) {
        // Delivers queued signals and timer events (such as timed flushes and cross-thread list
        // appends) between checks of the predicate.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // The predicate is checked once more, so a condition that became true just as the deadline
    // passed still counts as success.
    return pred();
}

// The model empties itself only when an append arrives while it already holds more than 1000 rows,
// so 1001 rows can coexist and the 1002nd append leaves just one row.
TEST(LogListModel, EmptiedBeforeAnAppendWhenHoldingMoreThan1000AndSignalsTheNewestRow)
{
    LogListModel model;
    std::vector<int> newest;
    QObject::connect(&model, &LogListModel::newestLineChanged, [&](int row) { newest.push_back(row); });
    for (int i = 0; i < 1001; ++i)
        model.appendLine(QString::number(i));
    EXPECT_EQ(model.rowCount(), 1001);
    EXPECT_EQ(model.lines().back(), QStringLiteral("1000"));
    ASSERT_EQ(newest.size(), 1001u);
    EXPECT_EQ(newest.front(), 0);
    EXPECT_EQ(newest.back(), 1000);

    // The append finds 1001 rows, more than 1000, so the model is emptied first; the new line
    // becomes row 0, and newestLineChanged reports 0.
    model.appendLine(QStringLiteral("next"));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("next"));
    EXPECT_EQ(newest.back(), 0);
    // A row past the end yields an invalid QVariant rather than stale text from before the
    // emptying.
    EXPECT_FALSE(model.data(model.index(1), Qt::DisplayRole).isValid());
}

TEST(ActivityLog, ListLinesAndDailyFileNewestFirst)
{
    ScopedTimeEnvironment env(fixedClock(kMorning));
    const QString dir = test::makeTempDir();
    const QString file = dayFile(dir, "2020年03月13日");
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier run\r\n");
    }
    ActivityLog log(dir);
    log.WriteLog(QString::fromUtf8("消费记录已全部删除"));
    // An empty message is still logged; its list line is the bare stamp and its file line the
    // stamp plus separator.
    log.WriteLog(QString());
    log.Flush();
    log.WriteLog(QStringLiteral("third"));
    log.Flush();

    const QStringList expectedList = {QString::fromUtf8("2020-03-13 09:05:07:消费记录已全部删除"),
                                      QStringLiteral("2020-03-13 09:05:07:"),
                                      QStringLiteral("2020-03-13 09:05:07:third")};
    // The list keeps arrival order, oldest first, while the file puts the newest line on top.
    EXPECT_EQ(log.ListModel()->lines(), expectedList);
    EXPECT_EQ(test::readFileBytes(file), utf8("2020年3月13日9时5分7秒   third\r\n"
                                              "2020年3月13日9时5分7秒   \r\n"
                                              "2020年3月13日9时5分7秒   消费记录已全部删除\r\n"
                                              "earlier run\r\n"));
    // Only the day's file is listed; QDir::Files without QDir::Hidden leaves out the dot-named
    // lock file that the concurrency test lists.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{QString::fromUtf8("2020年03月13日login.txt")});
}

TEST(ActivityLog, Utf8MessagesAreLoggedAsTheirTextWouldBe)
{
    // Each message through both entries, into a log of its own: the same
    // file bytes and list lines, whether the UTF-8 goes to the file as it is
    // or (escapes, malformed or unusual UTF-8) through UTF-16.
    const std::string cases[] = {
        "",
        "001000000|魏华斌|实验室",
        "a\tb\rc\nd",
        std::string("nul\0here", 8),
        "del\x7f",
        "c1 \xC2\x85 nbsp \xC2\xA0",
        "sep \xE2\x80\xA8 \xE2\x80\xA9 dash \xE2\x80\x94",
        "\xEF\xBB\xBF" "bom first",
        "mid \xEF\xBB\xBF bom",
        "nonchar \xEF\xBF\xBE \xEF\xB7\x90 \xF4\x8F\xBF\xBF \xF0\x9F\xBF\xBE",
        "emoji \xF0\x9F\x98\x80 last \xF4\x8F\xBF\xBD",
        "bad \x80 \xC0\x80 \xED\xA0\x80 \xF5\x80\x80\x80 cut \xE4\xB8",
    };
    for (const std::string& message : cases) {
        SCOPED_TRACE(message);
        ScopedTimeEnvironment env(fixedClock(kMorning));
        struct Logged {
            std::string file;
            QStringList list;
        };
        // Writes the message plus "next" through one of the two entry points into a fresh
        // directory and returns the file bytes and list lines while the log is still alive.
        const auto logged = [&](bool asUtf8) {
            const QString dir = test::makeTempDir();
            {
                ActivityLog log(dir);
                if (asUtf8) {
                    const std::string_view views[] = {message, "next"};
                    // The UTF-8 path takes string_views, so the embedded NUL case keeps all 8
                    // bytes.
                    log.WriteLogLinesUtf8(views);
                } else {
                    // The explicit size keeps an embedded NUL and any bytes after it in the
                    // QString.
                    log.WriteLogLines({QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
                                       QStringLiteral("next")});
                }
                log.Flush();
                // Lets list lines queued to the model's thread arrive before they are read.
                QCoreApplication::processEvents();
                return Logged{test::readFileBytes(dayFile(dir, "2020年03月13日")), log.ListModel()->lines()};
            }
        };
        const Logged text = logged(false);
        const Logged utf8 = logged(true);
        EXPECT_EQ(utf8.file, text.file);
        EXPECT_EQ(utf8.list, text.list);
        // Two lines prove that neither entry point split or dropped a message, whatever bytes it
        // held.
        EXPECT_EQ(text.list.size(), 2);
    }
}

TEST(ActivityLog, StampsOnTheHourAndAtMidnight)
{
    // The first push supplies the 9:00:00 stamp for "a"; the midnight pushes then supply the
    // readings of the call that writes "b".
    ScriptedClock clock;
    clock.push(MakeAutomationDate(2020, 3, 13, 9, 0, 0));
    ScopedTimeEnvironment env(TimeEnvironment{clock.function(), [] { return 1; }});
    const QString dir = test::makeTempDir();
    ActivityLog log(dir);
    log.WriteLog(QStringLiteral("a"));
    for (int i = 0; i < 3; ++i)
        clock.push(MakeAutomationDate(2020, 3, 13));
    log.WriteLog(QStringLiteral("b"));
    log.Flush();
    // Stamp fields that are zero at the end are dropped: 9:00:00 keeps only the hour, and midnight
    // keeps only the date.
    EXPECT_EQ(fileLines(dayFile(dir, "2020年03月13日")),
              (std::vector<std::string>{"2020年3月13日   b", "2020年3月13日9时   a"}));
}

TEST(ActivityLog, LinesLandInTheFileOfTheirOwnDay)
{
    ScriptedClock clock;
    ScopedTimeEnvironment env(TimeEnvironment{clock.function(), [] { return 1; }});
    const QString dir = test::makeTempDir();
    ActivityLog log(dir);

    clock.push(MakeAutomationDate(2020, 3, 13, 23, 59, 58));
    log.WriteLog(QStringLiteral("a"));
    log.WriteLog(QStringLiteral("b"));
    // One call across midnight: its list stamp reads the old day, its file name
    // and file stamp the new one.
    clock.push(MakeAutomationDate(2020, 3, 13, 23, 59, 59));
    // Going by the existing comment, the list stamp of "c" reads 23:59:59 and its file name and
    // file stamp read midnight, so "c" lands at the bottom of the next day's file.
    clock.push(MakeAutomationDate(2020, 3, 14));
    log.WriteLog(QStringLiteral("c"));
    clock.push(MakeAutomationDate(2020, 3, 14, 0, 0, 1));
    log.WriteLog(QStringLiteral("d"));
    log.Flush();

    EXPECT_EQ(fileLines(dayFile(dir, "2020年03月13日")),
              (std::vector<std::string>{"2020年3月13日23时59分58秒   b", "2020年3月13日23时59分58秒   a"}));
    EXPECT_EQ(fileLines(dayFile(dir, "2020年03月14日")),
              (std::vector<std::string>{"2020年3月14日0时0分1秒   d", "2020年3月14日   c"}));
    // Index 2 because the list holds a, b, c, d in arrival order.
    EXPECT_EQ(log.ListModel()->lines().at(2), QStringLiteral("2020-03-13 23:59:59:c"));
}

TEST(ActivityLog, ANewDayWritesTheDayBeforeAtOnce)
{
    ScriptedClock clock;
    ScopedTimeEnvironment env(TimeEnvironment{clock.function(), [] { return 1; }});
    const QString dir = test::makeTempDir();
    ActivityLog log(dir);
    // Sixty seconds far exceeds the five-second limit of waitFor, so the previous day's file can
    // appear only because the change of day writes it at once, not because a timed flush fired.
    log.SetMinimumFlushInterval(60'000);  // far longer than the wait below
    clock.push(MakeAutomationDate(2020, 3, 13, 23, 59, 59));
    log.WriteLog(QStringLiteral("old day"));
    clock.push(MakeAutomationDate(2020, 3, 14, 0, 0, 0));
    log.WriteLog(QStringLiteral("new day"));
    EXPECT_TRUE(waitFor([&] { return fileLines(dayFile(dir, "2020年03月13日")).size() == 1; }));
    EXPECT_EQ(fileLines(dayFile(dir, "2020年03月13日")),
              std::vector<std::string>{"2020年3月13日23时59分59秒   old day"});
}

TEST(ActivityLog, HeldBackLinesReachTheFileWithoutAnExplicitFlush)
{
    ScopedTimeEnvironment env(fixedClock(kMorning));
    const QString dir = test::makeTempDir();
    const QString file = dayFile(dir, "2020年03月13日");
    {
        ActivityLog log(dir);
        for (int i = 0; i < 5; ++i)
            log.WriteLog(QStringLiteral("line %1").arg(i));
        // No Flush is called; the five lines must reach the file through the log's own delayed
        // flush, with waitFor running the event loop that drives it.
        EXPECT_TRUE(waitFor([&] { return fileLines(file).size() == 5; }));
        // And on destruction.
        log.WriteLog(QStringLiteral("last"));
    }
    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.front(), "2020年3月13日9时5分7秒   last");
    EXPECT_EQ(lines.back(), "2020年3月13日9时5分7秒   line 0");
}

TEST(ActivityLog, AFileThatCannotBeReplacedKeepsItsContentAndTheOperatorIsToldOnce)
{
    ScopedTimeEnvironment env(fixedClock(kMorning));
    struct Case {
        const char* name;
        // Makes the day's file (in dir) impossible to replace; returns the
        // log's directory.
        std::function<QString(const QString& dir, const QString& file)> spoil;
        const char* reason;
        bool needsPermissionBits;  // root and Windows write anyway
        const char* failsOn;    // the file named: "log", "lock" (the folder's lock file) or "temporary"
    };
    const Case cases[] = {
        {"missing folder", [](const QString& dir, const QString&) { return dir + QStringLiteral("/missing/folder"); },
         "文件或文件夹不存在", false, "lock"},
        {"no temporary file beside it",
         [](const QString& dir, const QString& file) {
             // A directory at the temporary path means the temporary file cannot be created beside
             // the day's file.
             QDir().mkdir(QString::fromStdString(LogTemporaryPath(file.toStdString())));
             return dir;
         },
         "这是一个文件夹，不是文件", false, "temporary"},
        {"the day's file is a folder",
         [](const QString& dir, const QString& file) {
             // The day's file is swapped for a directory of the same name, so the failure names
             // the log file itself.
             QFile::remove(file);
             QDir().mkdir(file);
             return dir;
         },
         "这是一个文件夹，不是文件", false, "log"},
        {"folder without write access",
         [](const QString& dir, const QString&) {
             // Owner read and search rights without write, so creating the lock file in the folder
             // fails.
             QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
             return dir;
         },
         "没有写入权限", true, "lock"},
        {"folder without write access, lock file left by an earlier writer",
         [](const QString& dir, const QString& file) {
             // An empty prepend while the folder is still writable goes through the locked write
             // once, leaving its lock file behind, so once the folder turns read-only the failure
             // moves on to the temporary file.
             EXPECT_TRUE(PrependToFile(file, QByteArray()));
             QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
             return dir;
         },
         "没有写入权限", true, "temporary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped where permission bits don't stop writes, for instance when running as root or on
        // Windows.
        if (c.needsPermissionBits && !test::PermissionBitsBind())
            continue;
        const QString dir = test::makeTempDir();
        const QString file = dayFile(dir, "2020年03月13日");
        {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier run\r\n");
        }
        // For the missing folder case the log writes elsewhere, so the seeded file in dir is never
        // touched.
        const QString logDir = c.spoil(dir, file);
        const QString logFile = dayFile(logDir, "2020年03月13日");
        QStringList told;
        {
            ActivityLog log(logDir);
            // Collects each text the log hands to the operator, to prove the failure is reported
            // once.
            log.SetFileFailureHandler([&](const QString& text) { told << text; });
            log.WriteLog(QStringLiteral("x"));
            log.Flush();
            log.WriteLog(QStringLiteral("y"));
            log.Flush();
            const std::string failsOn = c.failsOn;
            // The path named in the failure depends on which step failed: the folder's lock file,
            // the temporary file beside the day's file, or the day's file itself.
            const QString named =
                failsOn == "lock"        ? logDir + QStringLiteral("/.vornicle-log.lock")
                : failsOn == "temporary" ? QFile::decodeName(QByteArray::fromStdString(
                                               LogTemporaryPath(QFile::encodeName(logFile).toStdString())))
                                         : logFile;
            const QString failure = QStringLiteral("无法写入日志文件：") + named + QStringLiteral("，原因：") +
                                    QString::fromUtf8(c.reason);
            // The failure appears in the list once, stamped, between x and y; the second flush
            // fails the same way but adds no line and calls the handler no more.
            EXPECT_EQ(log.ListModel()->lines(),
                      (QStringList{QStringLiteral("2020-03-13 09:05:07:x"), QStringLiteral("2020-03-13 09:05:07:") + failure,
                                   QStringLiteral("2020-03-13 09:05:07:y")}));
            EXPECT_EQ(told, QStringList{failure});
            // No rewrite of the day's file succeeded.
            EXPECT_EQ(log.FileRewrites(), 0);
        }
        // Restores write access so the check below can read the file and the temporary directory
        // can be removed.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Skipped when the day's file was replaced by a folder.
        if (QFileInfo(file).isFile()) {
            EXPECT_EQ(test::readFileBytes(file), "earlier run\r\n");
        }
    }
}

TEST(ActivityLog, AFileWrittenAgainAfterAFailureIsReportedAgainWhenItFailsAgain)
{
    ScopedTimeEnvironment env(fixedClock(kMorning));
    const QString dir = test::makeTempDir();
    const QString file = dayFile(dir, "2020年03月13日");
    // A directory at the temporary path blocks the rewrite until it is removed again.
    const QString blocker = QString::fromStdString(LogTemporaryPath(file.toStdString()));
    ActivityLog log(dir);
    int told = 0;
    log.SetFileFailureHandler([&](const QString&) { ++told; });
    // Blocked, clear, blocked: each blocked round fails its flush, and the clear round in between
    // succeeds.
    for (const bool blocked : {true, false, true}) {
        if (blocked) {
            ASSERT_TRUE(QDir().mkdir(blocker));
        }
        log.WriteLog(blocked ? QStringLiteral("lost") : QStringLiteral("kept"));
        log.Flush();
        if (blocked) {
            // Removing the blocker after the flush shows that the line of a failed flush is not
            // retried later: only "kept" reaches the file.
            ASSERT_TRUE(QDir().rmdir(blocker));
        }
    }
    // The second failure is reported again because a successful write came between the two
    // failures.
    EXPECT_EQ(told, 2);
    EXPECT_EQ(fileLines(file), std::vector<std::string>{"2020年3月13日9时5分7秒   kept"});
    // One successful rewrite, from the clear round only.
    EXPECT_EQ(log.FileRewrites(), 1);
}

TEST(ActivityLog, ControlCharactersAreShownEscapedInTheListAndTheFile)
{
    ScopedTimeEnvironment env(fixedClock(kMorning));
    const QString dir = test::makeTempDir();
    ActivityLog log(dir);
    // A file name with a line break would otherwise forge a line of its own.
    log.WriteLog(QStringLiteral("无法读取文件：/data/a\r\n2020年3月13日9时5分7秒   数据保存完毕.xlsx，原因：x"));
    log.WriteLogLines({QStringLiteral("cell ") + QChar(0) + QStringLiteral(" \x1b[2J\x7f end")});
    log.Flush();
    // CR and LF are shown as the two-character escapes \r and \n, and NUL, ESC and DEL as \xNN, so
    // no message can start a line of its own.
    EXPECT_EQ(log.ListModel()->lines(),
              (QStringList{QStringLiteral("2020-03-13 09:05:07:无法读取文件：/data/a\\r\\n2020年3月13日9时5分7秒   数据保存完毕.xlsx，原因：x"),
                           QStringLiteral("2020-03-13 09:05:07:cell \\x00 \\x1b[2J\\x7f end")}));
    EXPECT_EQ(fileLines(dayFile(dir, "2020年03月13日")),
              (std::vector<std::string>{
                  "2020年3月13日9时5分7秒   cell \\x00 \\x1b[2J\\x7f end",
                  "2020年3月13日9时5分7秒   无法读取文件：/data/a\\r\\n2020年3月13日9时5分7秒   数据保存完毕.xlsx，原因：x"}));

    const QString other = dir + QStringLiteral("/other.txt");
    // AppendLogLine into a given file escapes line breaks the same way.
    AppendLogLine(QStringLiteral("a\nb"), other);
    EXPECT_EQ(fileLines(other), std::vector<std::string>{"2020年3月13日9时5分7秒   a\\nb"});
}

// Runs the second writing process of the tests.
std::unique_ptr<QProcess> startWriter(const QString& dir, const QString& name, int count, int every)
{
    auto p = std::make_unique<QProcess>();
    // The child's output appears in the test's own output.
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    // The child program's path comes from the build through a macro; the arguments are the
    // directory, the writer's name, the line count and the fourth number the child takes.
    p->start(QStringLiteral(VORNICLE_LOG_WRITER_CHILD),
             {dir, name, QString::number(count), QString::number(every)});
    EXPECT_TRUE(p->waitForStarted()) << p->errorString().toStdString();
    return p;
}

// The lines of the test writers ("NAME-i") in a day's file: each writer's
// numbers in the order they appear, and the writers in the order of their
// first line. A line of another form ends the reading, in *unexpected.
struct WriterLines {
    // Per writer name, the numbers found in file order; newest first, so a complete writer reads
    // n-1 down to 0.
    std::map<std::string, std::vector<int>> numbers;
    std::vector<std::string> order;
    std::string unexpected;
};

// Example: "<stamp>   P0-12" gives name "P0" and number 12; rfind takes the last dash, so a name
// may contain dashes, and a line with no digits after its last dash ends the parse.
WriterLines writerLines(const std::vector<std::string>& lines)
{
    const std::string prefix = "2020年3月13日9时5分7秒   ";
    WriterLines result;
    for (const std::string& line : lines) {
        const size_t dash = line.rfind('-');
        // Rejects a line with the wrong stamp, no dash after the stamp, anything other than digits
        // after the dash, or nothing after it.
        if (line.compare(0, prefix.size(), prefix) != 0 || dash == std::string::npos || dash < prefix.size() ||
            line.find_first_not_of("0123456789", dash + 1) != std::string::npos || dash + 1 == line.size()) {
            result.unexpected = line;
            break;
        }
        const std::string name = line.substr(prefix.size(), dash - prefix.size());
        // try_emplace tells whether this is the writer's first line, which fixes the writer's
        // place in order.
        auto [it, fresh] = result.numbers.try_emplace(name);
        if (fresh)
            result.order.push_back(name);
        it->second.push_back(std::stoi(line.substr(dash + 1)));
    }
    return result;
}

TEST(ActivityLog, ProcessesAndThreadsWritingOneDayLoseNoLine)
{
    ScopedTimeEnvironment env(fixedClock(kMorning));
    const QString dir = test::makeTempDir();
    // Three processes and two threads each write 400 lines into the same day's file.
    constexpr int kLines = 400;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < 3; ++i)
        processes.push_back(startWriter(dir, QStringLiteral("P%1").arg(i), kLines, 7 + 2 * i));
    {
        ActivityLog log(dir);
        // Zero removes the pause between flushes, so the threads' flushes contend with the child
        // processes as often as possible.
        log.SetMinimumFlushInterval(0);
        auto writer = [&](const QString& name) {
            for (int i = 0; i < kLines; ++i) {
                log.WriteLog(QStringLiteral("%1-%2").arg(name).arg(i));
                // Flushes after every tenth line (i = 9, 19, ...), mixing explicit flushes with
                // writes still pending.
                if (i % 10 == 9)
                    log.Flush();
            }
        };
        std::thread a(writer, QStringLiteral("T0"));
        std::thread b(writer, QStringLiteral("T1"));
        a.join();
        b.join();
    }
    for (auto& p : processes) {
        ASSERT_TRUE(p->waitForFinished(60'000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    const WriterLines found = writerLines(fileLines(dayFile(dir, "2020年03月13日")));
    EXPECT_EQ(found.unexpected, "");
    // Every line of every writer exactly once, newest first.
    std::vector<int> expected;
    for (int i = kLines - 1; i >= 0; --i)
        expected.push_back(i);
    // Exactly five writers, so no malformed name slipped through the parse.
    EXPECT_EQ(found.numbers.size(), 5u);
    for (const char* name : {"P0", "P1", "P2", "T0", "T1"}) {
        const auto it = found.numbers.find(name);
        ASSERT_NE(it, found.numbers.end()) << name;
        EXPECT_EQ(it->second, expected) << name;
    }
    // Hidden is needed to list the dot-named lock file; no temporary file may remain beside the
    // day's file.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral(".vornicle-log.lock"), QString::fromUtf8("2020年03月13日login.txt")}));
}

TEST(ActivityLog, AWriterKilledAtAnyMomentLeavesTheDayFileWhole)
{
    const QString dir = test::makeTempDir();
    const QString file = dayFile(dir, "2020年03月13日");
    // A day's file large enough that the writer is rewriting it most of the time.
    QByteArray earlier;
    {
        const QByteArray line = QStringLiteral("2020年3月13日8时   an earlier line of the day\r\n").toUtf8();
        // Repeats the line until the content reaches at least 16 MiB (16 << 20 = 16,777,216
        // bytes), so a rewrite takes long enough to be killed partway.
        while (earlier.size() < (16 << 20))
            earlier += line;
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(earlier), earlier.size());
    }
    const std::string earlierText = earlier.toStdString();
    const std::string temporary = LogTemporaryPath(file.toStdString());
    std::mt19937 random(20201313);
    int killedMidWrite = 0;
    std::vector<std::string> killed;  // newest first
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // A line count of 0 is passed; the writer is stopped here by kill, not by finishing.
        auto p = startWriter(dir, QStringLiteral("K%1").arg(round), 0, 1);
        // Kills at a random moment between 60 and 400 ms; the fixed seed makes the moments repeat
        // from run to run.
        QThread::msleep(std::uniform_int_distribution<int>(60, 400)(random));
        p->kill();
        ASSERT_TRUE(p->waitForFinished());
        // A temporary file left after the kill means the writer died during a rewrite; these
        // rounds are counted but not required.
        killedMidWrite += QFile::exists(QString::fromStdString(temporary)) ? 1 : 0;
        killed.insert(killed.begin(), "K" + std::to_string(round));

        // The file is whole: the killed writers' lines, newest writer first,
        // each writer's lines K<r>-<n> .. K<r>-0, then the earlier content
        // byte for byte.
        const std::string bytes = test::readFileBytes(file);
        ASSERT_GE(bytes.size(), earlierText.size());
        // The earlier 16 MiB must survive byte for byte as the tail of the file, however the kill
        // landed.
        ASSERT_EQ(bytes.compare(bytes.size() - earlierText.size(), earlierText.size(), earlierText), 0);
        // Everything before that tail must parse as whole writer lines.
        const WriterLines found = writerLines(splitLines(bytes.substr(0, bytes.size() - earlierText.size())));
        EXPECT_EQ(found.unexpected, "");
        std::vector<std::string> expectedOrder;
        for (const std::string& name : killed) {
            const auto it = found.numbers.find(name);
            if (it == found.numbers.end())
                continue;  // killed before its first write
            expectedOrder.push_back(name);
            const std::vector<int>& numbers = it->second;
            for (size_t k = 0; k < numbers.size(); ++k)
                ASSERT_EQ(numbers[k], static_cast<int>(numbers.size() - 1 - k)) << name;
        }
        EXPECT_EQ(found.order, expectedOrder);
    }
    // Recorded as a test property, not asserted, since the kill timing is random.
    RecordProperty("killed_mid_write", killedMidWrite);

    // The next writer removes what the killed ones left.
    auto p = startWriter(dir, QStringLiteral("after"), 1, 1);
    ASSERT_TRUE(p->waitForFinished());
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(temporary)));
    EXPECT_EQ(fileLines(file).front(), "2020年3月13日9时5分7秒   after-0");
}

TEST(ActivityLog, ConcurrentWritersLoseNothingAndNeverInterleave)
{
    ScopedTimeEnvironment env(fixedClock(kMorning));
    const QString dir = test::makeTempDir();
    ActivityLog log(dir);
    LogListModel* model = log.ListModel();
    std::atomic<int> foreignAppends{0};
    // Counts list appends signalled on a thread other than the model's; these must stay at zero,
    // so appends from writer threads have to reach the model through its own thread.
    QObject::connect(model, &LogListModel::newestLineChanged, [&](int) {
        if (QThread::currentThread() != model->thread())
            ++foreignAppends;
    });

    constexpr int kPerThread = 5000;
    auto writer = [&](char name) {
        for (int i = 0; i < kPerThread; ++i) {
            log.WriteLog(QStringLiteral("%1-%2 ").arg(QChar::fromLatin1(name)).arg(i) + QString(40, QChar::fromLatin1(name)));
            // Flushes at i = 0, 997, 1994 and so on, so flushes from the two threads overlap with
            // writes still pending.
            if (i % 997 == 0)
                log.Flush();
        }
    };
    std::thread a(writer, 'A');
    std::thread b(writer, 'B');
    a.join();
    b.join();
    log.Flush();

    // Each thread's lines appear newest first, whole, and all of them.
    const auto lines = fileLines(dayFile(dir, "2020年03月13日"));
    // 2 × 5000 = 10000 lines, and each must be whole: the exact stamp, then the writer letter, its
    // number, a space and 40 copies of the letter.
    ASSERT_EQ(lines.size(), 2u * kPerThread);
    int nextA = kPerThread - 1;
    int nextB = kPerThread - 1;
    const std::string prefix = "2020年3月13日9时5分7秒   ";
    for (const std::string& line : lines) {
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        const std::string message = line.substr(prefix.size());
        const char name = message.at(0);
        // Each thread's counter starts at 4999 and steps down as its lines appear, so any gap,
        // repeat or reorder within a thread fails.
        int& next = name == 'A' ? nextA : nextB;
        ASSERT_EQ(message, name + std::string("-") + std::to_string(next) + " " + std::string(40, name)) << line;
        --next;
    }
    EXPECT_EQ(nextA, -1);
    EXPECT_EQ(nextB, -1);

    // The list lines arrive on the model's thread; after 10000 lines the list
    // was emptied 9 times and holds the last 991.
    EXPECT_TRUE(waitFor([&] { return model->rowCount() == 991; })) << model->rowCount();
    // One more pass in case another queued append were still pending; the count must stay 991.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->rowCount(), 991);
    EXPECT_EQ(foreignAppends.load(), 0);
}

TEST(AppendLogLine, InsertsAtTheTopOfTheDefaultOrGivenFile)
{
    ScriptedClock clock;
    clock.push(MakeAutomationDate(2020, 3, 13, 15, 4, 0));
    // The clock supplies 15:04:00 for the first line and 15:00:00 for the later ones.
    ScopedTimeEnvironment env(TimeEnvironment{clock.function(), {}});
    const QString dir = test::makeTempDir();
    const QString previous = LogDirectory();
    // The default log directory is process-wide, so it is redirected for the test and restored
    // afterwards.
    SetLogDirectory(dir);
    AppendLogLine(QStringLiteral("one"));
    clock.push(MakeAutomationDate(2020, 3, 13, 15, 0, 0));
    AppendLogLine(QString::fromUtf8("二"));
    const QString other = dir + QStringLiteral("/other.txt");
    AppendLogLine(QStringLiteral("three"), other);
    SetLogDirectory(previous);

    EXPECT_EQ(test::readFileBytes(dir + QString::fromUtf8("/运行日志.txt")),
              utf8("2020年3月13日15时   二\r\n2020年3月13日15时4分   one\r\n"));
    EXPECT_EQ(test::readFileBytes(other), utf8("2020年3月13日15时   three\r\n"));
}

TEST(PrependToFile, CreatesKeepsOldContentAndFailsCleanly)
{
    const QString dir = test::makeTempDir();
    const QString file = dir + QStringLiteral("/f.txt");
    // An empty prepend still creates the file, with 0 bytes.
    EXPECT_TRUE(PrependToFile(file, QByteArray()));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(QFile(file).size(), 0);
    // Larger than one copy chunk, so the old content is copied in pieces.
    const QByteArray big(3 * (1 << 20) + 17, 'x');
    EXPECT_TRUE(PrependToFile(file, big));
    EXPECT_TRUE(PrependToFile(file, "top\r\n"));
    EXPECT_EQ(test::readFileBytes(file), std::string("top\r\n") + big.toStdString());
    // A missing parent directory makes the prepend report false rather than create the path.
    EXPECT_FALSE(PrependToFile(dir + QStringLiteral("/no/such/dir/f.txt"), "x"));
}

}  // namespace
}  // namespace vornicle

TEST(LogListModelBatch, ManyLinesAtOnceEndAsLineByLine)
{
    for (const int before : {0, 5, 1000, 1001}) {
        // Counts around the 1000-row limit; for example, with 1000 rows before and 2 added, line
        // by line the first makes 1001 rows and the second empties the list first, leaving only
        // "n1", and the batch must end the same way.
        for (const int added : {0, 1, 2, 995, 996, 997, 1001, 1002, 2500}) {
            vornicle::LogListModel single;
            vornicle::LogListModel batched;
            QStringList lines;
            for (int i = 0; i < before; ++i) {
                single.appendLine(QString::number(i));
                batched.appendLine(QString::number(i));
            }
            for (int i = 0; i < added; ++i) {
                lines << QStringLiteral("n%1").arg(i);
                single.appendLine(lines.last());
            }
            // −2 is never a valid row, so an unfired signal would be caught; the check below runs
            // only when lines were added.
            int newest = -2;
            QObject::connect(&batched, &vornicle::LogListModel::newestLineChanged, [&](int row) { newest = row; });
            batched.appendLines(lines);
            EXPECT_EQ(batched.lines(), single.lines()) << before << "+" << added;
            if (added > 0) {
                // After a non-empty batch the signal reports the last row, as the last single
                // append would.
                EXPECT_EQ(newest, batched.rowCount() - 1);
            }
        }
    }
}

TEST(ActivityLogBatch, ABigBatchShowsWhatLineByLineWould)
{
    // No clock is pinned here, so the two logs' stamps may differ; both logs share one directory,
    // and only their list lines are compared.
    const QString dir = vornicle::test::makeTempDir();
    for (const int count : {3, 1001, 1002, 2003, 5000}) {
        vornicle::ActivityLog batched(dir);
        vornicle::ActivityLog single(dir);
        QStringList messages;
        for (int i = 0; i < count; ++i)
            messages << QStringLiteral("m%1").arg(i);
        batched.WriteLogLines(messages);
        for (const QString& m : messages)
            single.WriteLog(m);
        QStringList a, b;
        for (const QString& l : batched.ListModel()->lines())
            a << l.mid(l.indexOf(QLatin1Char(':'), 17) + 1);
        for (const QString& l : single.ListModel()->lines())
            b << l.mid(l.indexOf(QLatin1Char(':'), 17) + 1);
        EXPECT_EQ(a, b) << count;
    }
}
