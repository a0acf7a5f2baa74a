// vornicle-cli on a PostgreSQL server, as real processes: the whole pipeline
// gives what it gives on CBC.db, byte for byte; clerks changing the server at
// once lose nothing; a client killed in the middle of a save leaves the month
// as it was; a lock held too long names its holder; no password reaches a
// message or a log.
#include "cli_fixture.h"
#include "postgres_support.h"
#include "test_support.h"
#include "text_workbook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <map>


namespace {

using vornicle::test::CliRun;

// A register where names repeat and letter case differs, and a month with
// repeated numbers, shared names, blanks, a tab in a cell, an amount that is
// not a number, a backslash and a line break in a department and a name
// written as the server's own NULL.
const std::vector<std::vector<std::string>> kRegister = {
    {"编号", "姓名", "部门", "卡类别"}, {"1001", "王伟", "食堂", "A"}, {"1002", "王伟", "财务", "A"},
    {"2001", "李娜", "人事", "B"},     {"2002", "李娜", "仓库", "B"}, {"a100", "Tom", "IT", "C"},
    {"3001", "张敏", "", "A"},        {"", "无号", "后勤", "D"},     {"A100", "Tom", "It", "Z"},
    {"4001", "赵静", "食堂", "A"},     {"4002", "赵静", "食堂", "B"},     {"5001", "\\N", "车\\间\n二", "E"},
};
const std::vector<std::vector<std::string>> kMonth = {
    {"日期", "时间", "编号", "姓名", "部门", "金额", "类别"},
    {"2026/11/1", "7:30:00", "1001", "王伟", "食堂", "12.5", "早餐"},
    {"2026/11/1", "12:00:00", "1002", "王伟", "财务", "15", "午餐"},
    {"2026/11/2", "12:01:00", "", "李娜", "", "9", "午餐"},
    {"2026/11/2", "18:00:00", "A100", "tom", "it", "7.1", "晚\t餐"},
    {"2026/11/3", "7:31:00", "1001", "王伟", "食堂", "0.1", "早餐"},
    {"2026/11/3", "7:32:00", "9999", "无名", "车间", "abc", "早餐"},
    {"2026/11/4", "12:00:00", "3001", "张敏", "", "0.2", ""},
    {"2026/11/4", "12:30:00", "", "赵静", "食堂", "5", "午餐"},
    {"2026/11/5", "8:00:00", "5001", "\\N", "车\\间\n二", "3", "早餐"},
};

class ServerCli : public vornicle::test::CliFixture {
protected:
    void SetUp() override
    {
        VORNICLE_TEST_POSTGRES_URL_OR_SKIP(admin);
        adminUrl = admin;
        std::string error;
        url = vornicle::test::FreshPostgresDatabase(adminUrl, &error);
        ASSERT_FALSE(url.empty()) << error;
    }

    // vornicle-cli on the server (or, with database empty, on CBC.db) in
    // the data directory dir.
    CliRun run(const QString& dir, const QString& database, const QStringList& args)
    {
        QStringList all = {"--home", dir};
        if (!database.isEmpty())
            all << "--database" << database;
        QProcess p;
        p.start(QStringLiteral(VORNICLE_CLI), all + args);
        EXPECT_TRUE(p.waitForFinished(120000)) << args.join(' ').toStdString();
        return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
    }
    CliRun onServer(const QStringList& args) { return run(home, QString::fromStdString(url), args); }

    std::optional<std::string> serverValue(const std::string& sql)
    {
        std::string error;
        auto value = vornicle::test::PostgresQueryValue(url, sql, &error);
        EXPECT_TRUE(value.has_value()) << sql << ": " << error;
        return value;
    }

    std::string adminUrl;
    std::string url;
};

// The first sheet of an xlsx as written (the package's time stamps aside).
QByteArray SheetOf(const QString& path)
{
    QProcess p;
    p.start("unzip", {"-p", path, "xl/worksheets/sheet1.xml"});
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

// What the pipeline gives, step by step: every output, status and message,
// times of day masked.
std::map<std::string, QByteArray> Pipeline(const std::function<CliRun(const QStringList&)>& cli, const QString& dir)
{
    std::map<std::string, QByteArray> seen;
    int step = 0;
    const QRegularExpression time(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    const auto keep = [&](const QStringList& args) {
        const CliRun r = cli(args);
        QString err = r.err;
        err.replace(time, QStringLiteral("TIME"));
        const QByteArray& out = r.out;
        const std::string name = std::to_string(++step) + " " + QString(args.join(' ')).replace(dir, "DIR").toStdString();
        seen[name] = QByteArray::number(r.status) + "\n" + QString::fromUtf8(out).replace(time, "TIME").toUtf8() + "\n"
                     + err.toUtf8();
        return r;
    };
    const QString people = QDir(dir).filePath("register.xlsx");
    const QString month = QDir(dir).filePath("month.xlsx");
    vornicle::test::WriteTextWorkbook(people, kRegister);
    vornicle::test::WriteTextWorkbook(month, kMonth);
    keep({"list", "consumption"});   // no database yet: "没有数据库！"
    keep({"init"});
    keep({"init"});
    keep({"import-personnel", people});
    keep({"import-consumption", month});
    // A file found damaged after more rows than a save writes at once keeps
    // the month.
    const QString damaged = QDir(dir).filePath("damaged.xlsx");
    vornicle::test::WriteMonthDamagedAtItsEnd(damaged, 70000);
    keep({"import-consumption", damaged});
    keep({"list", "consumption"});
    keep({"mark-duplicates"});
    for (const char* by : {"number", "name", "name-dept"}) {
        keep({"match", by});
        keep({"list", "consumption"});
        keep({"list", "consumption", "ambiguous"});
        keep({"summary"});
    }
    for (const char* view : {"all", "matched", "unmatched", "duplicates", "ambiguous"})
        keep({"list", "consumption", view});
    keep({"list", "personnel"});
    keep({"list", "personnel", "--number", "A100"});
    for (const QString& file : {QStringLiteral("e.csv"), QStringLiteral("m.txt"), QStringLiteral("e.xlsx")}) {
        const QString path = QDir(dir).filePath(file);
        keep(file == "m.txt" ? QStringList{"export", path, "--view", "matched"} : QStringList{"export", path});
        QFile f(path);
        seen["file " + file.toStdString()] = file.endsWith("xlsx") ? SheetOf(path) : (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing"));
    }
    keep({"history"});
    keep({"import-personnel", people});   // nothing changes: no snapshot
    // A stored number in other letters is the same person.
    const QString renamed = QDir(dir).filePath("renamed.xlsx");
    vornicle::test::WriteTextWorkbook(renamed, {{"编号", "姓名", "部门", "卡类别"}, {"a100", "Tommy", "", ""}});
    keep({"import-personnel", renamed});
    keep({"list", "personnel"});
    keep({"restore", "2"});
    keep({"list", "consumption"});
    keep({"list", "personnel"});
    keep({"history"});
    keep({"restore", "99"});
    keep({"clear", "consumption"});
    keep({"list", "consumption"});
    keep({"import-consumption", month});
    keep({"list", "consumption"});   // new ids follow the ones used before
    // A month longer than a save writes at once: part written while read.
    const QString longer = QDir(dir).filePath("longer.xlsx");
    vornicle::test::WriteOneMealMonth(longer, 70000);
    keep({"import-consumption", longer});
    keep({"list", "consumption"});
    return seen;
}

TEST_F(ServerCli, TheWholePipelineGivesWhatItGivesOnTheFile)
{
    const QString fileHome = vornicle::test::makeTempDir();
    const auto onFile = Pipeline([&](const QStringList& a) { return run(fileHome, {}, a); }, fileHome);
    const auto served = Pipeline([&](const QStringList& a) { return onServer(a); }, home);
    ASSERT_EQ(onFile.size(), served.size());
    for (const auto& [step, expected] : onFile) {
        QByteArray got = served.at(step);
        // The messages name the database: the file's path there, the
        // server's location here (and how to make it: init with it).
        for (const QByteArray& quote : {QByteArray("'"), QByteArray()})
            got.replace(" --database " + quote + QByteArray::fromStdString(url) + quote, "");
        got.replace(QByteArray::fromStdString(url), fileHome.toUtf8() + "/CBC.db");
        got.replace(home.toUtf8(), fileHome.toUtf8());
        EXPECT_EQ(got.toStdString(), QByteArray(expected).replace(home.toUtf8(), fileHome.toUtf8()).toStdString())
            << step;
    }
    // Not vacuous: the matches filled rows, the views split them, the
    // export holds them.
    EXPECT_TRUE(onFile.at("15 list consumption ambiguous").contains("李娜"));
    EXPECT_TRUE(onFile.at("file e.csv").contains("Tom"));
}

TEST_F(ServerCli, TwoClerksChangingAtOnceLoseNothing)
{
    ASSERT_EQ(onServer({"init"}).status, 0);
    // Two registers of 3000 people each, 500 numbers in both (with other
    // names): every person of both is stored, each shared number once.
    std::vector<std::vector<std::string>> first = {{"编号", "姓名", "部门", "卡类别"}};
    std::vector<std::vector<std::string>> second = first;
    for (int i = 0; i < 3000; ++i) {
        first.push_back({"F" + std::to_string(i), "甲" + std::to_string(i), "一部", "A"});
        second.push_back({i < 500 ? "F" + std::to_string(i) : "S" + std::to_string(i), "乙" + std::to_string(i), "二部", "B"});
    }
    const QString a = QDir(home).filePath("a.xlsx");
    const QString b = QDir(home).filePath("b.xlsx");
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(a, first));
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(b, second));
    QProcess p1, p2;
    const QStringList base = {"--home", home, "--database", QString::fromStdString(url)};
    p1.start(QStringLiteral(VORNICLE_CLI), base + QStringList{"import-personnel", a});
    p2.start(QStringLiteral(VORNICLE_CLI), base + QStringList{"import-personnel", b});
    ASSERT_TRUE(p1.waitForFinished(120000));
    ASSERT_TRUE(p2.waitForFinished(120000));
    EXPECT_EQ(p1.exitCode(), 0) << p1.readAllStandardError().toStdString();
    EXPECT_EQ(p2.exitCode(), 0) << p2.readAllStandardError().toStdString();
    EXPECT_EQ(serverValue("SELECT count(*) FROM vornicle.hr_employee"), "5500");
    EXPECT_EQ(serverValue("SELECT count(DISTINCT empno) FROM vornicle.hr_employee"), "5500");
    // Each change kept the state it replaced: the later one's snapshot holds
    // the earlier one's people.
    EXPECT_EQ(serverValue("SELECT string_agg(register::text, ',' ORDER BY id) FROM vornicle_history.snapshots"),
              "0,3000");
}

TEST_F(ServerCli, AClientKilledInTheMiddleOfASaveLeavesTheMonthAsItWas)
{
    ASSERT_EQ(onServer({"init"}).status, 0);
    const QString small = QDir(home).filePath("small.xlsx");
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(small, kMonth));
    ASSERT_EQ(onServer({"import-consumption", small}).status, 0);
    const QByteArray before = onServer({"list", "consumption"}).out;
    std::vector<std::vector<std::string>> rows = {kMonth.front()};
    for (int i = 0; i < 200000; ++i)
        rows.push_back({"2026/11/5", "8:00:00", std::to_string(i), "某人", "车间", "3", "早餐"});
    const QString big = QDir(home).filePath("big.xlsx");
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(big, rows));
    int killedInSave = 0;
    for (const int afterMs : {300, 700, 1100, 1500, 1900, 2400}) {
        QProcess p;
        p.start(QStringLiteral(VORNICLE_CLI), {"--home", home, "--database", QString::fromStdString(url),
                                               "import-consumption", big});
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(afterMs));
        const bool running = p.state() == QProcess::Running;
        p.kill();   // SIGKILL
        p.waitForFinished(10000);
        const QByteArray now = onServer({"list", "consumption"}).out;
        if (running && now == before)
            ++killedInSave;
        // Either the month as it was, or (a kill after the commit) the new one.
        if (now != before) {
            EXPECT_EQ(now.count('\n'), 200000) << "killed after " << afterMs << " ms";
            ASSERT_EQ(onServer({"import-consumption", small}).status, 0);
        }
    }
    EXPECT_GT(killedInSave, 0) << "no kill came before the commit";
}

TEST_F(ServerCli, AWaitTooLongNamesTheProgramHoldingTheLock)
{
    ASSERT_EQ(onServer({"init"}).status, 0);
    // Another program holds the tables, or another clerk's change is under
    // way (here psql, which names itself "psql").
    struct Case {
        const char* name;
        const char* hold;
        const char* held;
    };
    const Case cases[] = {
        {"a table lock", "LOCK TABLE vornicle.dlc_record_xf IN EXCLUSIVE MODE",
         "SELECT count(*) FROM pg_locks WHERE mode='ExclusiveLock' AND relation='vornicle.dlc_record_xf'::regclass "
         "AND database=(SELECT oid FROM pg_database WHERE datname=current_database())"},
        {"a clerk's change", "SELECT pg_advisory_xact_lock(1987015278, 1)",
         "SELECT count(*) FROM pg_locks WHERE locktype='advisory' AND classid=1987015278 AND objid=1 AND database="
         "(SELECT oid FROM pg_database WHERE datname=current_database())"},
    };
    for (const Case& c : cases) {
        QProcess holder;
        holder.start("psql", {"-X", "-q", "-d", QString::fromStdString(url)});
        ASSERT_TRUE(holder.waitForStarted()) << c.name;
        holder.write(QByteArray("BEGIN; ") + c.hold + "; SELECT pg_sleep(30);\n");
        ASSERT_TRUE(holder.waitForBytesWritten(5000)) << c.name;
        for (int i = 0; i < 100 && serverValue(c.held) != "1"; ++i)
            QThread::msleep(100);
        const CliRun cleared = onServer({"clear", "consumption"});
        // The server notices a client gone only when it next talks to it:
        // the holder's session is ended on the server.
        serverValue("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name='psql' "
                    "AND datname=current_database()");
        holder.kill();
        holder.waitForFinished(5000);
        EXPECT_EQ(cleared.status, 1) << c.name;
        EXPECT_TRUE(cleared.err.contains(QStringLiteral("数据库正被另一个程序使用（psql，服务器进程")))
            << c.name << ": " << cleared.err.toStdString();
        // Once it is gone, the change goes through.
        EXPECT_EQ(onServer({"clear", "consumption"}).status, 0) << c.name;
    }
}

// A database whose character rules fold more than ASCII letters would let
// "Ａ7" find "ａ7": it is refused before anything is created in it.
TEST_F(ServerCli, ADatabaseFoldingMoreThanAsciiLettersIsRefused)
{
    const std::string name = vornicle::test::PostgresDatabaseName(url) + "_utf8";
    std::string error;
    vornicle::test::PostgresQueryValue(adminUrl, "DROP DATABASE IF EXISTS " + name, &error);
    ASSERT_TRUE(vornicle::test::PostgresQueryValue(adminUrl,
                                                   "CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8' "
                                                   "LC_COLLATE 'C.UTF-8' LC_CTYPE 'C.UTF-8'",
                                                   &error)
                || error.find("no value") != std::string::npos)
        << error;
    const QString other = QString::fromStdString(url).replace(
        QRegularExpression("/[a-z0-9_]+\\?"), QString::fromStdString("/" + name + "?"));
    const CliRun refused = run(home, other, {"init"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("数据库的字符分类（LC_CTYPE）为C.UTF-8，应为C"))) << refused.err.toStdString();
    EXPECT_EQ(vornicle::test::PostgresQueryValue(other.toStdString(),
                                                 "SELECT count(*) FROM pg_namespace WHERE nspname='vornicle'", &error),
              "0");
    vornicle::test::PostgresQueryValue(adminUrl, "DROP DATABASE IF EXISTS " + name, &error);
}

TEST_F(ServerCli, APasswordReachesNoMessageAndNoLog)
{
    // The test server trusts its socket: a password in the location is not
    // needed, and must never be repeated.
    QString withPassword = QString::fromStdString(url);
    withPassword.replace("postgresql://vornicle@", "postgresql://vornicle:Geheim-42@");
    ASSERT_NE(withPassword.toStdString(), url);
    const QString unknownDatabase = QString(withPassword).replace(QRegularExpression("/[a-z0-9_]+\\?"), "/no_such_db?");
    struct Case {
        const char* name;
        QString database;
        QStringList args;
        int status;
        QString says;
    };
    // How to make the tables: init on the same server, named without the
    // password.
    const QString noTables = QStringLiteral("没有数据库！请先运行 vornicle-cli --home %1 --database '%2' init 创建：%2")
                                 .arg(home, QString::fromStdString(url));
    const std::vector<Case> cases = {
        {"no tables yet", withPassword, {"list", "consumption"}, 1, noTables},
        {"init", withPassword, {"init"}, 0, ""},
        {"works", withPassword, {"list", "personnel"}, 0, ""},
        {"unknown database", unknownDatabase, {"list", "consumption"}, 1, "无法连接数据库服务器（数据库不存在）"},
        {"no server", "postgresql://vornicle:Geheim-42@/x?host=/nonexistent&port=1", {"list", "consumption"}, 1,
         "无法连接数据库服务器（服务器未运行或地址有误）"},
    };
    for (const Case& c : cases) {
        const CliRun r = run(home, c.database, c.args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.name << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Geheim")) << c.name << ": " << r.err.toStdString();
    }
    for (const QString& name : QDir(home).entryList(QDir::Files)) {
        QFile f(QDir(home).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("Geheim")) << name.toStdString();
    }
}

TEST_F(ServerCli, TheOldestSnapshotOfAFullHistoryRestoresAndABrokenOneIsRefused)
{
    ASSERT_EQ(onServer({"init"}).status, 0);
    const QString month = QDir(home).filePath("month.xlsx");
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(month, kMonth));
    // 21 months, each cleared again: the history is full.
    for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(onServer({"import-consumption", month}).status, 0) << i;
        ASSERT_EQ(onServer({"clear", "consumption"}).status, 0) << i;
    }
    const QByteArray listed = onServer({"history"}).out;
    const QList<QByteArray> lines = listed.trimmed().split('\n');
    ASSERT_GE(lines.size(), 20);
    const QByteArray oldest = lines.last().mid(1, lines.last().indexOf(',') - 1);
    const CliRun restored = onServer({"restore", QString::fromUtf8(oldest)});
    EXPECT_EQ(restored.status, 0) << restored.err.toStdString();
    EXPECT_TRUE(onServer({"history"}).out.contains("[" + oldest + ","))
        << "the snapshot restored is kept";

    // A snapshot whose copy lost rows (or a table) is refused, and nothing
    // stored changes.
    const QRegularExpressionMatch withRows =
        QRegularExpression(QStringLiteral("^\\[(\\d+),[^\\n]*,9,\\d+\\]$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(onServer({"history"}).out));
    ASSERT_TRUE(withRows.hasMatch());
    const QString id = withRows.captured(1);
    const QByteArray before = onServer({"list", "consumption"}).out;
    std::string error;
    ASSERT_TRUE(vornicle::test::PostgresQueryValue(
        url, "WITH d AS (DELETE FROM vornicle_history.s" + id.toStdString() + "_dlc_record_xf RETURNING 1) SELECT count(*) FROM d",
        &error)) << error;
    const CliRun refused = onServer({"restore", id});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("历史快照%1已损坏，无法恢复：消费记录应有").arg(id)))
        << refused.err.toStdString();
    EXPECT_EQ(onServer({"list", "consumption"}).out, before);

    // So is one whose register differs from the count its description lists
    // (the register stored since, so that the restore brings it back).
    const QString people = QDir(home).filePath("register.xlsx");
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(people, kRegister));
    ASSERT_EQ(onServer({"import-personnel", people}).status, 0);
    QString other;
    auto all = QRegularExpression(QStringLiteral("^\\[(\\d+),[^\\n]*,9,\\d+\\]$"), QRegularExpression::MultilineOption)
                   .globalMatch(QString::fromUtf8(onServer({"history"}).out));
    while (all.hasNext() && other.isEmpty()) {
        const QString candidate = all.next().captured(1);
        if (candidate != id && candidate.toStdString() != oldest.toStdString())
            other = candidate;
    }
    ASSERT_FALSE(other.isEmpty());
    ASSERT_TRUE(vornicle::test::PostgresQueryValue(
        url, "WITH d AS (UPDATE vornicle_history.snapshots SET register = register + 3 WHERE id = " + other.toStdString()
                 + " RETURNING 1) SELECT count(*) FROM d",
        &error)) << error;
    const CliRun refusedRegister = onServer({"restore", other});
    EXPECT_EQ(refusedRegister.status, 1);
    EXPECT_TRUE(refusedRegister.err.contains(QStringLiteral("历史快照%1已损坏，无法恢复：人事资料应有3条，实有0条").arg(other)))
        << refusedRegister.err.toStdString();
    EXPECT_EQ(onServer({"list", "consumption"}).out, before);
}

TEST_F(ServerCli, PartsThatDidNotChangeAreCopiedOnceAndOutliveTheSnapshotThatCopiedThem)
{
    ASSERT_EQ(onServer({"init"}).status, 0);
    const QString month = QDir(home).filePath("month.xlsx");
    const QString people[2] = {QDir(home).filePath("register1.xlsx"), QDir(home).filePath("register2.xlsx")};
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(month, kMonth));
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(people[0], kRegister));
    std::vector<std::vector<std::string>> renamed = kRegister;
    renamed[1][1] = "王伟伟";
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(people[1], renamed));
    ASSERT_EQ(onServer({"import-personnel", people[0]}).status, 0);
    ASSERT_EQ(onServer({"import-consumption", month}).status, 0);
    ASSERT_EQ(onServer({"match", "number"}).status, 0);
    const QByteArray matched = onServer({"list", "consumption"}).out;
    const QByteArray register0 = onServer({"list", "personnel"}).out;

    // 25 register imports: each copies the register alone, and the first
    // snapshots are pruned. The month, unchanged since its import, was
    // never copied: the snapshots name the live table.
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(onServer({"import-personnel", people[(i + 1) % 2]}).status, 0) << i;
    const std::string monthCopies = "SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname='vornicle_history' "
                                    "AND tablename LIKE '%\\_dlc_record_xf'";
    EXPECT_EQ(serverValue(monthCopies), "0") << "the month lies in the live table only";
    EXPECT_EQ(serverValue("SELECT count(*) FROM vornicle_history.snapshots WHERE id < 4"), "0")
        << "the first snapshots are gone";

    // Another match: the oldest snapshot left brings back the check results
    // of the first one (the month's own fields stay where they are), and
    // the register as it was then.
    ASSERT_EQ(onServer({"match", "name"}).status, 0);
    ASSERT_NE(onServer({"list", "consumption"}).out, matched);
    const QList<QByteArray> lines = onServer({"history"}).out.trimmed().split('\n');
    const QString oldest = QString::fromUtf8(lines.last().mid(1, lines.last().indexOf(',') - 1));
    const CliRun restored = onServer({"restore", oldest});
    ASSERT_EQ(restored.status, 0) << restored.err.toStdString();
    EXPECT_EQ(onServer({"list", "consumption"}).out, matched);
    EXPECT_EQ(onServer({"list", "personnel"}).out, register0);

    // Clearing the month copies it first, once, for the snapshots naming
    // it: the newest brings it back whole.
    ASSERT_EQ(onServer({"clear", "consumption"}).status, 0);
    EXPECT_EQ(serverValue(monthCopies), "1");
    const QByteArray newest = onServer({"history"}).out.trimmed().split('\n').first();
    const CliRun back = onServer({"restore", QString::fromUtf8(newest.mid(1, newest.indexOf(',') - 1))});
    ASSERT_EQ(back.status, 0) << back.err.toStdString();
    EXPECT_EQ(onServer({"list", "consumption"}).out, matched);

    // A check result lost from a copy is found before anything changes.
    const std::optional<std::string> damaged = serverValue(
        "SELECT min(snapshot)::text FROM vornicle_history.parts WHERE part='dlc_record_xf_check' AND rows > 0");
    ASSERT_TRUE(damaged && !damaged->empty());
    const std::optional<std::string> copy = serverValue(
        "SELECT source FROM vornicle_history.parts WHERE part='dlc_record_xf_check' AND snapshot=" + *damaged);
    ASSERT_TRUE(copy);
    EXPECT_EQ(serverValue("WITH d AS (DELETE FROM vornicle_history.\"" + *copy + "\" WHERE id=(SELECT min(id) FROM "
                          "vornicle_history.\"" + *copy + "\") RETURNING 1) SELECT count(*) FROM d"),
              "1");
    const CliRun refused = onServer({"restore", QString::fromStdString(*damaged)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("已损坏，无法恢复：消费记录的核对结果应有"))) << refused.err.toStdString();
    EXPECT_EQ(onServer({"list", "consumption"}).out, matched);
}

}  // namespace
