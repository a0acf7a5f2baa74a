// vornicle-cli as a script uses it: an accidental import undone with
// `history` and `restore`, and the refusals that keep the month.
#include "cli_fixture.h"
#include "test_support.h"
#include "text_workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using vornicle::test::CliRun;

// Adds nothing to CliFixture, so each test runs in its own fresh temporary home.
class Cli : public vornicle::test::CliFixture {};

TEST_F(Cli, AnAccidentalImportIsUndoneByteForByte)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    // Running mark-duplicates here shows that a change which alters nothing adds no snapshot, as
    // the history count below relies on.
    ASSERT_EQ(cli({"mark-duplicates"}).status, 0);
    // This listing is the exact state that the restore must bring back.
    const QByteArray before = cli({"list", "consumption"}).out;
    ASSERT_FALSE(before.isEmpty());

    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("read_kinds.xlsx")}).status, 0);   // the wrong file
    ASSERT_NE(cli({"list", "consumption"}).out, before);

    const CliRun history = cli({"history"});
    ASSERT_EQ(history.status, 0);
    // Empty parts are skipped so that the output's final newline adds no line.
    const QStringList lines = QString::fromUtf8(history.out).split('\n', Qt::SkipEmptyParts);
    // The marking found no repeated number, changed nothing and kept no snapshot.
    ASSERT_EQ(lines.size(), 2) << history.out.toStdString();
    // A history line is a JSON array of the id, a time stamp, the action and two counts. The
    // captures are the id, the action and the counts, and the first count is the number of
    // consumption rows.
    const QRegularExpression form(R"re(^\[(\d+),"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","([^"]+)",(\d+),(\d+)\]$)re");
    // The history lists the newest snapshot first.
    const auto newest = form.match(lines[0]);
    ASSERT_TRUE(newest.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(newest.captured(1), "2");
    EXPECT_EQ(newest.captured(2), "保存消费数据前");   // taken before the wrong import's save
    // The month's three rows, kept just before the wrong import replaced them.
    EXPECT_EQ(newest.captured(3), "3");
    EXPECT_TRUE(form.match(lines[1]).hasMatch()) << lines[1].toStdString();
    // The older snapshot was taken before the first import, so it holds no consumption rows.
    EXPECT_EQ(form.match(lines[1]).captured(3), "0");   // before the first import

    // The id is taken from the listing rather than assumed.
    ASSERT_EQ(cli({"restore", newest.captured(1)}).status, 0);
    EXPECT_EQ(cli({"list", "consumption"}).out, before);
}

TEST_F(Cli, RefusalsExitOneWithTheReasonAndKeepTheMonth)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    const QByteArray month = cli({"list", "consumption"}).out;
    // The history is kept as well, so that each refusal can be shown to add no snapshot.
    const QByteArray history = cli({"history"}).out;
    // Found damaged only after more rows were read than a save writes at
    // once (65,536): the first of them were written already.
    const QString damaged = QDir(home).filePath("damaged.xlsx");
    ASSERT_TRUE(vornicle::test::WriteMonthDamagedAtItsEnd(damaged, 70000));
    // The status is 1 when the data or the state refuses the command and 2 for a usage error. The
    // reason is a text that standard error must contain.
    struct Case {
        QStringList args;
        int status;
        QString reason;
    } cases[] = {
        {{"import-consumption", damaged}, 1, "文件已损坏：工作表的行顺序颠倒"},
        {{"restore", "99"}, 1, "没有这个历史快照"},
        {{"restore", "x"}, 2, "快照号应为正整数：x"},
        {{"restore", "0"}, 2, "快照号应为正整数：0"},
        {{"restore", "-1"}, 2, "快照号应为正整数：-1"},
        {{"restore", "1", "2"}, 2, "restore 快照号"},
        {{"restore"}, 2, "restore 快照号"},
        {{"import-consumption", vornicle::test::testDataFile("read_empty.xlsx")}, 1, "工作簿中没有数据："},
        {{"import-consumption", vornicle::test::testDataFile("read_header_only.xlsx")}, 1, "工作簿中没有数据："},
        {{"import-personnel", vornicle::test::testDataFile("read_header_only.xlsx")}, 1, "工作簿中没有数据："},
    };
    // After every case, both the month and the history are unchanged. This holds even for the
    // damaged workbook, whose first 65,536 rows had already been written.
    for (const Case& c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
        EXPECT_EQ(cli({"list", "consumption"}).out, month) << c.args.join(' ').toStdString();
        EXPECT_EQ(cli({"history"}).out, history) << c.args.join(' ').toStdString();
    }
    // --no-snapshot is taken by restore, before or after its number.
    for (const QStringList& args : {QStringList{"restore", "1", "--no-snapshot"}, QStringList{"restore", "--no-snapshot", "1"}}) {
        // Snapshot 1 predates the import. Restoring it empties the table, and the second run
        // restores it onto a table that is already empty.
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, 0) << args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(cli({"list", "consumption"}).out, QByteArray()) << args.join(' ').toStdString();   // before the import
    }
}

// A month of more rows than a save writes at once (65,536) is written partly
// while the file is read, the rest at the end: stored row for row.
TEST_F(Cli, AMonthLongerThanOneWriteIsStoredRowForRow)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    const QString month = QDir(home).filePath("month.xlsx");
    // This is more than the 65,536 rows a save writes at once, so the rows are stored in two
    // writes.
    constexpr int kRows = 70000;
    ASSERT_TRUE(vornicle::test::WriteOneMealMonth(month, kRows));
    ASSERT_EQ(cli({"import-consumption", month}).status, 0);
    // This builds the listing exactly as list prints it: one JSON array of eleven texts per row,
    // with numbers running from 100000 to 169999.
    QByteArray expected;
    for (int i = 0; i < kRows; ++i)
        expected += "[\"2026/11/5\",\"8:00:00\",\"" + QByteArray::number(100000 + i)
                    + "\",\"某人\",\"车间\",\"3\",\"早餐\",\"\",\"\",\"\",\"\"]\n";
    // The comparison is made inside EXPECT_TRUE, so a mismatch is reported without printing both
    // 70,000-line texts.
    EXPECT_TRUE(cli({"list", "consumption"}).out == expected);
}

TEST_F(Cli, ImportingTheSameRegisterTwiceDoesNotDoubleIt)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-personnel", vornicle::test::testDataFile("import_register.xlsx")}).status, 0);
    const QByteArray once = cli({"list", "personnel"}).out;
    // The register file holds two people.
    ASSERT_EQ(once.count('\n'), 2);
    const QByteArray history = cli({"history"}).out;
    ASSERT_EQ(cli({"import-personnel", vornicle::test::testDataFile("import_register.xlsx")}).status, 0);
    // The second import of the same file leaves the same two people, not four.
    EXPECT_EQ(cli({"list", "personnel"}).out, once);
    EXPECT_EQ(cli({"history"}).out, history) << "a save that changes nothing keeps no snapshot";
}

}  // namespace

namespace {

// Overwrites the type byte of one b-tree page of the database (pages of 4096
// bytes), so that reading it fails as a damaged disk page would.
void damagePage(const QString& path, qint64 page)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Pages are numbered from 1, so page p starts at (p - 1) * 4096. For example, page 10 starts
    // at byte 36864.
    ASSERT_TRUE(f.seek((page - 1) * 4096));
    ASSERT_EQ(f.write("\xff", 1), 1);
}

TEST_F(Cli, ATableThatCannotBeReadIsNeverListedOrExportedAsEmpty)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    const QString exported = QDir(home).filePath("month.csv");
    ASSERT_EQ(cli({"export", exported}).status, 0);
    const std::string good = vornicle::test::readFileBytes(exported);
    ASSERT_FALSE(good.empty());

    // Dropping the consumption table behind the program's back leaves the rest of the database
    // readable.
    QProcess sqlite;
    sqlite.start(QStringLiteral(VORNICLE_SQL_SHELL), {QDir(home).filePath("CBC.db"), "drop table dlc_record_xf"});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    ASSERT_EQ(sqlite.exitCode(), 0);
    // A plain list, a filtered list and an export must all fail the same way. They exit with 1,
    // print nothing on standard output and name the missing table.
    for (const QStringList& args : {QStringList{"list", "consumption"}, QStringList{"list", "consumption", "matched"},
                                    QStringList{"export", exported}}) {
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("数据库结构不符：缺少表dlc_record_xf")) << r.err.toStdString();
        // The export must not also report that it finished.
        EXPECT_FALSE(r.err.contains("导出完毕")) << r.err.toStdString();
    }
    EXPECT_EQ(vornicle::test::readFileBytes(exported), good);   // the old export stays
}

TEST_F(Cli, ADamagedPageFailsTheListInsteadOfCuttingItShort)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    QProcess sqlite;
    // The 5000 rows with long names fill many pages, so the page at half the file's length lies
    // inside the data.
    sqlite.start(QStringLiteral(VORNICLE_SQL_SHELL), {QDir(home).filePath("CBC.db"),
                             "with recursive n(i) as (select 1 union all select i+1 from n where i<5000) "
                             "insert into dlc_record_xf(skdate,empno,empname) select '2020/3/13', i, "
                             "'someone with a long enough name ' || i from n"});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    // The listing is checked as whole before the damage, with one line per row.
    ASSERT_EQ(cli({"list", "consumption"}).out.count('\n'), 5000);
    // Integer division gives the number of whole pages, and the middle one of them is damaged.
    const qint64 pages = QFileInfo(QDir(home).filePath("CBC.db")).size() / 4096;
    damagePage(QDir(home).filePath("CBC.db"), pages / 2);
    const CliRun r = cli({"list", "consumption"});
    EXPECT_EQ(r.status, 1);
    // Nothing is printed on standard output, so no shortened list can be taken for the whole
    // table.
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("数据库文件已损坏")) << r.err.toStdString();
}

TEST_F(Cli, ADamagedOrMissingDatabaseIsNamedForWhatItIs)
{
    // Each case replaces the database file, so nothing from init is needed.
    const QString db = QDir(home).filePath("CBC.db");
    struct Case {
        const char* name;
        QByteArray content;   // empty: no file at all
        QString reason;
    } cases[] = {
        {"missing", {}, "没有数据库！"},
        {"not a database", QByteArray(8192, 'x'), "数据库文件已损坏：" + db},
    };
    for (const Case& c : cases) {
        // The file is removed first, so the missing case is left with no file and the other case
        // writes a new one.
        QFile::remove(db);
        if (!c.content.isEmpty()) {
            QFile f(db);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        // Even a read of the register needs to open the database, and that opening is what fails.
        const CliRun r = cli({"list", "personnel"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(r.err.contains(c.reason)) << c.name << ": " << r.err.toStdString();
    }
}

}  // namespace

namespace {

TEST_F(Cli, ARegisterThatCannotBeStoredIsNotCalledLoaded)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    // The register made again with a rule that refuses every numbered person
    // (a CBC.db with a trigger is not opened at all).
    QProcess sqlite;
    // The register table is made again with a CHECK constraint that refuses any row with a number.
    // Every row of the register file therefore fails its insert.
    sqlite.start(QStringLiteral(VORNICLE_SQL_SHELL), {QDir(home).filePath("CBC.db"),
                             "ALTER TABLE hr_employee RENAME TO old; CREATE TABLE hr_employee (id INTEGER PRIMARY KEY "
                             "AUTOINCREMENT, empno TEXT COLLATE NOCASE, empname TEXT COLLATE NOCASE, deptname TEXT "
                             "COLLATE NOCASE, cardtype TEXT, CONSTRAINT refused CHECK (empno IS NULL)); DROP TABLE old"});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
    const CliRun r = cli({"import-personnel", vornicle::test::testDataFile("import_register.xlsx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("人事资料保存失败：数据不符合数据库的约束")) << r.err.toStdString();
    // The message that loading finished must not appear after a failed save.
    EXPECT_FALSE(r.err.contains("数据加载完成")) << r.err.toStdString();
}

}  // namespace

namespace {

TEST_F(Cli, ADatabaseHeldByAnotherProgramIsWaitedForThenNamed)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    // Another program holds the database exclusively until its input ends.
    QProcess holder;
    holder.start(QStringLiteral(VORNICLE_SQL_SHELL), {QDir(home).filePath("CBC.db")});
    ASSERT_TRUE(holder.waitForStarted(10000));
    // The shell prints held only after BEGIN EXCLUSIVE and the insert have gone through. The test
    // reads that text, so the lock is held before the CLI starts.
    holder.write("BEGIN EXCLUSIVE; INSERT INTO cf(empno) VALUES ('1'); SELECT 'held';\n");
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_TRUE(holder.readAllStandardOutput().contains("held"));
    // The CLI gives up with status 1 and names the process that holds the database.
    const CliRun r = cli({"list", "personnel"});
    EXPECT_EQ(r.status, 1);
    // The holder is named: the SQL shell, with its process id.
    EXPECT_TRUE(vornicle::test::SaysDatabaseHeldBy(r.err, QStringLiteral("sql_shell"), holder.processId()))
        << r.err.toStdString();
    // Closing the shell's input ends it, and its open transaction ends with it.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(cli({"list", "personnel"}).status, 0);   // free again
}


// The history as a script meets it: full, attacked, raced and unable to
// keep a snapshot, it never loses a state.

QStringList historyLines(const QByteArray& out) { return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts); }

// The id, action and counts of one `history` line.
QStringList historyFields(const QString& line)
{
    // Unlike the earlier form, this one accepts an empty action and null counts. A line that does
    // not match gives an empty list, so tests check for four fields.
    static const QRegularExpression form(
        R"re(^\[(\d+),"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","([^"]*)",(\d+|null),(\d+|null)\]$)re");
    const auto m = form.match(line);
    return m.hasMatch() ? QStringList{m.captured(1), m.captured(2), m.captured(3), m.captured(4)} : QStringList{};
}

// An ASSERT in this void helper returns only from the helper. The calling test goes on after
// recording the failure.
void runSqlite(const QString& database, const QString& sql)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral(VORNICLE_SQL_SHELL), {database, sql});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
}

TEST_F(Cli, TheOldestSnapshotOfAFullHistoryRestores)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    // Each of the 21 rounds takes two snapshots, one for the import and one for the clear, so the
    // history exceeds 20 snapshots.
    for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
        ASSERT_EQ(cli({"clear", "consumption"}).status, 0);
    }
    const QStringList before = historyLines(cli({"history"}).out);
    ASSERT_GE(before.size(), 20);
    // The last line is the oldest snapshot, because the history lists the newest first.
    const QStringList oldest = historyFields(before.last());
    ASSERT_EQ(oldest.size(), 4) << before.last().toStdString();
    EXPECT_EQ(oldest[1], "清空消费数据前");   // a month, kept besides the last 20

    const CliRun r = cli({"restore", oldest[0]});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The restore brings back as many rows as the snapshot's first count says.
    EXPECT_EQ(cli({"list", "consumption"}).out.count('\n'), oldest[2].toInt());
    const QStringList after = historyLines(cli({"history"}).out);
    // The restore first keeps a snapshot of its own, which is now listed first.
    EXPECT_EQ(historyFields(after.first())[1], "恢复历史快照前");
    // A snapshot that has been restored is kept, not removed.
    EXPECT_TRUE(after.contains(before.last())) << "the restored snapshot is still there";
}

// A kept snapshot survives a power cut as the database's own writes do: its
// files are synced before their names say they are whole, and the folder
// after the renames. Watched from outside the program by strace.
TEST_F(Cli, AKeptSnapshotIsSyncedBeforeAndAfterItsRename)
{
    QProcess probe;
    // The probe traces the true command. The test is skipped where strace is missing or is not
    // allowed to trace.
    probe.start("strace", {"-o", "/dev/null", "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    const QString trace = home + "/trace.txt";
    QProcess p;
    // With -f children are followed and with -y descriptors are printed with their paths. Only
    // sync and rename calls are logged, and the clear takes a snapshot before it empties the
    // table.
    p.start("strace", {"-f", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", trace,
                       QStringLiteral(VORNICLE_CLI), "--home", home, "clear", "consumption"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // The path is made canonical because strace prints resolved paths. A home reached through a
    // link would otherwise never match.
    const QString history = QDir(QFileInfo(home).canonicalFilePath()).absoluteFilePath("history");
    // Returns the index of the first matching line at or after from, or -1 when no line matches.
    const auto first = [&lines](const QRegularExpression& pattern, qsizetype from = 0) {
        for (qsizetype i = from; i < lines.size(); ++i)
            if (pattern.match(lines[i]).hasMatch())
                return i;
        return qsizetype(-1);
    };
    // Both files of the snapshot are checked: the database copy and its description.
    for (const char* part : {"db", "txt"}) {
        SCOPED_TRACE(part);
        // The backreference means NNN.db.part must be renamed to NNN.db with the same number, and
        // the same holds for the txt file.
        const auto renamed = first(QRegularExpression(QStringLiteral("rename.*/(\\d+)\\.%1\\.part\", \".*/\\1\\.%1\\\"").arg(part)));
        ASSERT_GE(renamed, 0) << file.fileName().toStdString();
        const QString id = QRegularExpression("/(\\d+)\\.").match(lines[renamed]).captured(1);
        // If no successful fsync of that same part file is found, synced is -1. That fails the
        // first check, and the second check requires the sync to come before the rename.
        const auto synced = first(QRegularExpression(QStringLiteral("fsync\\(\\d+<[^>]*/%1\\.%2\\.part>\\) = 0").arg(id, part)));
        EXPECT_GE(synced, 0);
        EXPECT_LT(synced, renamed);
        // The search starts at the rename, so only a sync of the history folder itself after it
        // counts.
        const auto folder = first(QRegularExpression("fsync\\(\\d+<" + QRegularExpression::escape(history) + ">\\) = 0"), renamed);
        EXPECT_GT(folder, renamed);
    }
}

TEST_F(Cli, ChangesThatFailLeaveTheHistoryAsItWas)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    ASSERT_EQ(cli({"import-personnel", vornicle::test::testDataFile("import_register.xlsx")}).status, 0);
    const QString database = QDir(home).filePath("CBC.db");
    // Copying every number once more makes every number repeat, so marking has rows to change.
    runSqlite(database, "INSERT INTO dlc_record_xf(empno) SELECT empno FROM dlc_record_xf");   // repeated numbers
    // The month made again with a rule that refuses the check results (a
    // CBC.db with a trigger is not opened at all).
    runSqlite(database, "ALTER TABLE dlc_record_xf RENAME TO old; CREATE TABLE dlc_record_xf (id INTEGER PRIMARY KEY "
                        "AUTOINCREMENT, skdate TEXT, sktime TEXT, empno TEXT COLLATE NOCASE, empname TEXT COLLATE NOCASE, "
                        "deptname TEXT COLLATE NOCASE, empje01 TEXT, card TEXT, empno1 TEXT, empname2 TEXT, deptname2 "
                        "TEXT, cf TEXT, CONSTRAINT refused CHECK (empno1 IS NULL AND cf IS NULL)); INSERT INTO "
                        "dlc_record_xf SELECT * FROM old; DROP TABLE old");
    const QByteArray history = cli({"history"}).out;
    // Marking, matching and marking again each fail on the constraint. Each one leaves the history
    // exactly as it was, so no snapshot is kept for a change that failed.
    for (const QStringList& args : {QStringList{"mark-duplicates"}, QStringList{"match", "number"},
                                    QStringList{"mark-duplicates"}}) {
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("更新语句有问题")) << r.err.toStdString();
        EXPECT_EQ(cli({"history"}).out, history) << args.join(' ').toStdString();
    }
    // No half-written snapshot file is left behind either.
    EXPECT_EQ(QDir(QDir(home).filePath("history")).entryList({"*.part"}, QDir::Files).size(), 0);
}

TEST_F(Cli, ASnapshotThatIsNotOurDatabaseIsRefusedAndNothingIsReplaced)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    // Snapshot 1 is taken before the first import, snapshot 2 before the clear (it holds the
    // month) and snapshot 3 before the second import.
    ASSERT_EQ(cli({"clear", "consumption"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    const QString database = QDir(home).filePath("CBC.db");
    // The copy in snapshot 2 is cut to zero bytes while its description stays.
    QFile(QDir(home).filePath("history/000002.db")).resize(0);
    const std::string bytes = vornicle::test::readFileBytes(database);
    const QByteArray history = cli({"history"}).out;

    // The restore is refused before anything is replaced. The database keeps its bytes and no
    // snapshot of the state before the restore is added.
    const CliRun r = cli({"restore", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("历史快照2已损坏，无法恢复：")) << r.err.toStdString();
    EXPECT_EQ(vornicle::test::readFileBytes(database), bytes);
    EXPECT_EQ(cli({"history"}).out, history);
    EXPECT_EQ(cli({"list", "consumption"}).status, 0);   // every later command works
    EXPECT_EQ(cli({"mark-duplicates"}).status, 0);
}

TEST_F(Cli, AChangeWaitingForAnotherProgramSnapshotsWhatThatProgramCommitted)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    // Another program is in the middle of storing five more rows.
    QProcess holder;
    holder.start(QStringLiteral(VORNICLE_SQL_SHELL), {QDir(home).filePath("CBC.db")});
    ASSERT_TRUE(holder.waitForStarted(10000));
    // BEGIN IMMEDIATE takes the write lock. The five inserts stay uncommitted until the COMMIT
    // below.
    holder.write("BEGIN IMMEDIATE;\n");
    for (int i = 0; i < 5; ++i)
        holder.write("INSERT INTO dlc_record_xf(empno) VALUES ('900" + QByteArray::number(i) + "');\n");
    holder.write("SELECT 'held';\n");
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_TRUE(holder.readAllStandardOutput().contains("held"));

    QProcess clear;
    clear.start(QStringLiteral(VORNICLE_CLI), {"--home", home, "clear", "consumption"});
    ASSERT_TRUE(clear.waitForStarted(10000));
    // After one second the clear is still waiting for the lock rather than failing.
    EXPECT_FALSE(clear.waitForFinished(1000));   // it waits for the other program
    // Once the commit lands and the shell ends, the waiting clear goes on.
    holder.write("COMMIT;\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    ASSERT_TRUE(clear.waitForFinished(30000));
    EXPECT_EQ(clear.exitCode(), 0) << clear.readAllStandardError().toStdString();

    const QStringList newest = historyFields(historyLines(cli({"history"}).out).value(0));
    ASSERT_EQ(newest.size(), 4);
    EXPECT_EQ(newest[1], "清空消费数据前");
    // The month's 3 rows plus the other program's 5 rows give 8.
    EXPECT_EQ(newest[2], "8") << "the snapshot holds the rows committed before the clear";
    ASSERT_EQ(cli({"restore", newest[0]}).status, 0);
    EXPECT_EQ(cli({"list", "consumption"}).out.count('\n'), 8);
}

TEST_F(Cli, WithoutASnapshotAChangeIsRefusedUnlessToldToGoOn)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    // A plain file named history takes the folder's place, so no snapshot can be written.
    QDir(home).rename("history", "history.old");
    QFile blocker(QDir(home).filePath("history"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The month is kept so the refusal can be shown to change nothing.
    const QByteArray month = cli({"list", "consumption"}).out;
    const CliRun refused = cli({"clear", "consumption"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.trimmed(),
              "vornicle-cli: 无法保存历史快照：history 不是文件夹。操作已取消（加 --no-snapshot 可不保存快照继续）");
    EXPECT_EQ(cli({"list", "consumption"}).out, month);

    EXPECT_EQ(cli({"history", "--no-snapshot"}).status, 2);   // only for a change
    const CliRun done = cli({"clear", "consumption", "--no-snapshot"});
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_EQ(cli({"list", "consumption"}).out, "");
}

TEST_F(Cli, TheHistoryListsWhatItCannotReadAsSuch)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    ASSERT_EQ(cli({"clear", "consumption"}).status, 0);
    const QDir history(QDir(home).filePath("history"));
    // 1: a description in a foreign encoding; 2: no description and a copy
    // that is not a database.
    QFile info(history.filePath("000001.txt"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    // The line holds a time stamp, the action and the two counts, separated by tabs. The action's
    // bytes are not UTF-8.
    info.write("2026-01-01 00:00:00\t\xb1\xa3\xb4\xe6\t0\t0\n");
    info.close();
    // Snapshot 2 loses its description, and its copy becomes 4096 bytes of x that are not a
    // database.
    QFile::remove(history.filePath("000002.txt"));
    QFile copy(history.filePath("000002.db"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(QByteArray(4096, 'x'));
    copy.close();

    const CliRun r = cli({"history"});
    ASSERT_EQ(r.status, 0);
    // A round trip through QString changes only invalid UTF-8, so equal bytes show that the output
    // is valid UTF-8.
    EXPECT_TRUE(QString::fromUtf8(r.out).toUtf8() == r.out) << "valid UTF-8";
    const QStringList lines = historyLines(r.out);
    ASSERT_EQ(lines.size(), 2);
    // With neither a description nor a readable copy, snapshot 2 is still listed, but its counts
    // are null.
    EXPECT_EQ(historyFields(lines[0]), (QStringList{"2", "说明缺失", "null", "null"})) << lines[0].toStdString();
    // Snapshot 1 keeps the counts from its description even though its action could not be read.
    EXPECT_EQ(historyFields(lines[1]), (QStringList{"1", "说明缺失", "0", "0"})) << lines[1].toStdString();
    // The copy that is not a database cannot be restored, while snapshot 1 still can.
    EXPECT_EQ(cli({"restore", "2"}).status, 1);
    EXPECT_EQ(cli({"restore", "1"}).status, 0);
}

}  // namespace

namespace {

// The first line sqlite3 prints for a query on the database.
QString sqliteValue(const QString& database, const QString& sql)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral(VORNICLE_SQL_SHELL), {database, sql});
    EXPECT_TRUE(sqlite.waitForFinished(30000));
    // Only standard output is returned, trimmed, so a single value or the word ok compares
    // directly.
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

TEST_F(Cli, AKillAtAnyMomentLeavesTheStateBeforeOrAfter)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    const QString database = QDir(home).filePath("CBC.db");
    // A month large enough that a change takes a while to copy and write.
    runSqlite(database, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150000) "
                        "INSERT INTO dlc_record_xf(skdate,empno,empname,deptname,empje01) "
                        "SELECT '2026/11/1', 'E'||(i%5000), '员工'||(i%5000), '部门'||(i%40), '12.5' FROM n");
    ASSERT_EQ(cli({"clear", "consumption"}).status, 0);   // snapshot 1 holds the month
    ASSERT_EQ(cli({"restore", "1"}).status, 0);            // snapshot 2 the empty table

    struct Operation {
        const char* name;
        QStringList args;
    } operations[] = {
        {"restore of the empty table", {"restore", "2"}},
        {"restore of the month", {"restore", "1"}},
        {"clear", {"clear", "consumption"}},
    };
    for (const Operation& op : operations) {
        // Delays of 0 to 360 ms in steps of 60 kill each operation at seven points of its work.
        for (int delay = 0; delay <= 360; delay += 60) {
            // The count is taken again before each run, because an earlier kill may have let the
            // operation finish.
            const QString before = sqliteValue(database, "select count(*) from dlc_record_xf");
            QProcess p;
            p.start(QStringLiteral(VORNICLE_CLI), QStringList{"--home", home} + op.args);
            ASSERT_TRUE(p.waitForStarted(10000));
            QThread::msleep(static_cast<unsigned long>(delay));
            p.kill();   // SIGKILL; on Windows TerminateProcess
            p.waitForFinished(30000);
            // The next opening rolls back what a killed writer left.
            EXPECT_EQ(sqliteValue(database, "pragma integrity_check"), "ok") << op.name << " killed at " << delay;
            const QString after = sqliteValue(database, "select count(*) from dlc_record_xf");
            // The state must be either unchanged or the operation's result. A clear gives 0,
            // restoring snapshot 1 gives 150000 and restoring snapshot 2 gives 0.
            EXPECT_TRUE(after == before || after == (op.args[0] == "clear" ? "0" : op.args[1] == "1" ? "150000" : "0"))
                << op.name << " killed at " << delay << ": " << before.toStdString() << " -> " << after.toStdString();
            // The history lists only whole snapshots, each of them restorable.
            for (const QString& line : historyLines(cli({"history"}).out))
                EXPECT_EQ(historyFields(line).size(), 4) << line.toStdString();
        }
    }
    // After all 21 kills, snapshot 1 still restores the full month.
    EXPECT_EQ(cli({"restore", "1"}).status, 0);
    EXPECT_EQ(sqliteValue(database, "select count(*) from dlc_record_xf"), "150000");
}

}  // namespace

namespace {

TEST_F(Cli, ADatabaseThatDoesNotHoldWhatTheProgramExpectsIsRefused)
{
    struct Case {
        const char* name;
        QString sql;            // what makes the database differ
        QStringList command;
        QString reason;         // standard error contains
    } cases[] = {
        {"fields dropped", "ALTER TABLE dlc_record_xf DROP COLUMN card; ALTER TABLE dlc_record_xf DROP COLUMN cf",
         {"list", "consumption"}, "数据库结构不符：缺少表dlc_record_xf的字段card、cf"},
        {"fields dropped, export", "ALTER TABLE dlc_record_xf DROP COLUMN cf", {"export", "EXPORT"},
         "数据库结构不符：缺少表dlc_record_xf的字段cf"},
        {"no register", "DROP TABLE hr_employee", {"import-consumption", vornicle::test::testDataFile("import_month.xlsx")},
         "数据库结构不符：缺少表hr_employee"},
        // A trigger could do anything on every write: a database carrying one
        // is refused before anything is read or written.
        {"rows eaten on save",
         "CREATE TRIGGER eat AFTER INSERT ON dlc_record_xf BEGIN DELETE FROM dlc_record_xf WHERE id=new.id; END",
         {"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}, "数据库结构不符：有触发器eat"},
        {"rows refused on save", "CREATE TRIGGER refuse BEFORE INSERT ON dlc_record_xf BEGIN SELECT RAISE(ABORT,'不收'); END",
         {"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}, "数据库结构不符：有触发器refuse"},
        {"people eaten on save",
         "CREATE TRIGGER eat AFTER INSERT ON hr_employee BEGIN DELETE FROM hr_employee WHERE id=new.id; END",
         {"import-personnel", vornicle::test::testDataFile("import_register.xlsx")}, "数据库结构不符：有触发器eat"},
        {"the register emptied by every import",
         "CREATE TRIGGER wipe AFTER INSERT ON dlc_record_xf BEGIN DELETE FROM hr_employee; END",
         {"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}, "数据库结构不符：有触发器wipe"},
        {"rows stored in their neighbour's field",
         "ALTER TABLE dlc_record_xf RENAME TO old; CREATE TABLE dlc_record_xf (id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "skdate TEXT, sktime TEXT, empname TEXT, empno TEXT, deptname TEXT, empje01 TEXT, card TEXT, empno1 TEXT, "
         "empname2 TEXT, deptname2 TEXT, cf TEXT); INSERT INTO dlc_record_xf SELECT * FROM old; DROP TABLE old",
         {"import-consumption", vornicle::test::testDataFile("import_month.xlsx")},
         "数据库结构不符：表dlc_record_xf的第4个字段为empname，应为empno"},
    };
    // Each case changes the schema for good, so each one starts in a fresh home with the month and
    // a good export.
    for (const Case& c : cases) {
        home = vornicle::test::makeTempDir();
        ASSERT_EQ(cli({"init"}).status, 0);
        ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
        const QString exported = QDir(home).filePath("good.csv");
        ASSERT_EQ(cli({"export", exported}).status, 0);
        const std::string good = vornicle::test::readFileBytes(exported);
        runSqlite(QDir(home).filePath("CBC.db"), c.sql);
        QStringList command = c.command;
        // The EXPORT placeholder becomes the good export's path, so that case aims at a file that
        // must keep its bytes.
        command.replaceInStrings("EXPORT", exported);
        const CliRun r = cli(command);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(r.err.contains(c.reason)) << c.name << ": " << r.err.toStdString();
        // The reason must be in Chinese only, with no English word database in it.
        EXPECT_FALSE(r.err.contains("database")) << c.name << ": no English: " << r.err.toStdString();
        EXPECT_EQ(vornicle::test::readFileBytes(exported), good) << c.name;
        const QStringList rows = QString::fromUtf8(cli({"list", "consumption"}).out).split('\n', Qt::SkipEmptyParts);
        // A database with a trigger cannot even be listed. Once the trigger is dropped, the same
        // database lists the month's three rows again.
        if (c.sql.startsWith("CREATE TRIGGER")) {
            EXPECT_TRUE(rows.isEmpty()) << c.name << ": not read either";
            // The third space-separated word of the SQL is the trigger's name, for example eat.
            runSqlite(QDir(home).filePath("CBC.db"), "DROP TRIGGER " + c.sql.section(' ', 2, 2));
            EXPECT_EQ(QString::fromUtf8(cli({"list", "consumption"}).out).split('\n', Qt::SkipEmptyParts).size(), 3)
                << c.name << ": the month stays";
        }
    }

    // init says in Chinese what is wrong with a file in the way.
    home = vornicle::test::makeTempDir();
    // The file in the way is a database whose only table is a foreign one.
    runSqlite(QDir(home).filePath("CBC.db"), "CREATE TABLE notes(x)");
    const CliRun r = cli({"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("vornicle-cli: 无法创建数据库（")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("数据库结构不符：缺少表dlc_record_xf")) << r.err.toStdString();
}

}  // namespace
