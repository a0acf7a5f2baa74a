// What a newcomer meets first in vornicle-cli, run as real processes: the
// usage it prints when asked, its usage errors, a data directory without a
// database, and the one form of its error lines.
#include "cli_fixture.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

using vornicle::test::CliRun;
using vornicle::test::runCli;

const QStringList kCommands = {"init",  "read-workbook", "import-consumption", "import-personnel", "list",
                               "mark-duplicates", "match", "clear", "export", "history", "restore", "summary"};
const QStringList kOptions = {"--home", "--database", "--no-snapshot", "--view", "--encoding", "--number"};

// The words of a message that are neither Chinese nor the program's own
// vocabulary (its name, commands, options and their values, the formats and
// variables it names) nor something the user typed: English reaching a user.
QString englishWords(const QString& text, const QStringList& typed = {})
{
    static const QSet<QString> vocabulary = [] {
        QSet<QString> words = {"vornicle-cli", "vornicle", "Vornicle", "consumption", "personnel", "all", "matched", "unmatched",
                               "duplicates", "ambiguous", "number", "name", "name-dept", "gb18030", "utf-8", "help",
                               "-h", "--help", "CBC.db", "JSON", "UTF-8", "PostgreSQL", "txt", "csv", "xls", "xlsx", "zip",
                               "VORNICLE_HOME", "VORNICLE_DATABASE", "XDG_DATA_HOME", "A-G", "postgresql://"};
        for (const QString& w : kCommands + kOptions)
            words << w;
        return words;
    }();
    QStringList found;
    static const QRegularExpression word(QStringLiteral("-{0,2}[A-Za-z][A-Za-z0-9_./-]*(://)?"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString w = it.next().captured();
        // A path, or the user's own words.
        if ((w.contains('/') && !w.endsWith("://")) || vocabulary.contains(w) || typed.join(' ').contains(w))
            continue;
        found << w;
    }
    return found.join(' ');
}

QStringList lines(const QString& text)
{
    return text.split('\n', Qt::SkipEmptyParts);
}

class UsageCli : public vornicle::test::CliFixture {};

TEST_F(UsageCli, HelpPrintsTheChineseUsageOnStandardOutputAndExitsZero)
{
    const CliRun help = runCli({"--help"});
    ASSERT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
    const QString text = QString::fromUtf8(help.out);
    EXPECT_TRUE(text.startsWith("用法：vornicle-cli [--home 目录]")) << text.toStdString();
    for (const QStringList& same : {QStringList{"-h"}, QStringList{"help"}, QStringList{"--home", home, "--help"}}) {
        const CliRun r = runCli(same);
        EXPECT_EQ(r.status, 0) << same.join(' ').toStdString();
        EXPECT_EQ(r.out, help.out) << same.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(QDir(home).filePath("CBC.db")));

    // Each command and option on a line of its own, its purpose in Chinese
    // on the next.
    const QStringList text_lines = text.split('\n');
    const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    for (const QString& name : kCommands + kOptions) {
        bool described = false;
        for (qsizetype i = 0; i + 1 < text_lines.size(); ++i)
            if (text_lines[i].startsWith("  " + name) && text_lines[i + 1].startsWith("        ")
                && text_lines[i + 1].contains(chinese))
                described = true;
        EXPECT_TRUE(described) << name.toStdString() << " has no line with its purpose";
    }
    EXPECT_EQ(englishWords(text).toStdString(), "") << text.toStdString();

    // One command's forms alone; a command that is not one is a usage error.
    const CliRun list = runCli({"help", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(QString::fromUtf8(list.out).count("\n  list "), 1);
    EXPECT_TRUE(list.out.startsWith("  list consumption")) << list.out.toStdString();
    const CliRun unknown = runCli({"help", "frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.out.isEmpty());
    EXPECT_TRUE(unknown.err.startsWith("vornicle-cli: 没有这个命令：frobnicate\n")) << unknown.err.toStdString();
}

TEST_F(UsageCli, AUsageErrorSaysWhyInChineseThenTheCommandsUsageAndExitsTwo)
{
    const QString month = vornicle::test::testDataFile("import_month.xlsx");
    const QString general = QStringLiteral("用法：vornicle-cli [--home 目录] [--database postgresql://…] 命令 [参数…]");
    struct Case {
        QStringList args;
        QString why;     // the first line, after "vornicle-cli: "
        QString usage;   // every further line starts with it
    } cases[] = {
        {{}, "缺少命令", general},
        {{"frobnicate"}, "没有这个命令：frobnicate", general},
        {{"--home"}, "--home 后面缺少数据目录", general},
        {{"--database", "mysql://clerk@db/canteen"}, "--database 只接受 postgresql:// 地址", general},
        {{"init", "now"}, "init 不带参数", "用法：vornicle-cli init"},
        {{"read-workbook"}, "缺少文件", "用法：vornicle-cli read-workbook 文件"},
        {{"import-consumption", month, "again"}, "多余的参数：again", "用法：vornicle-cli import-consumption 文件"},
        {{"list"}, "list 后面要跟 consumption 或 personnel", "用法：vornicle-cli list "},
        {{"list", "people"}, "list 后面要跟 consumption 或 personnel：people", "用法：vornicle-cli list "},
        {{"list", "consumption", "everything"}, "没有这个视图：everything", "用法：vornicle-cli list "},
        {{"list", "consumption", "all", "twice"}, "多余的参数：twice", "用法：vornicle-cli list "},
        {{"list", "personnel", "--number"}, "--number 后面缺少编号", "用法：vornicle-cli list "},
        {{"list", "personnel", "--name", "x"}, "list personnel 没有这个选项：--name", "用法：vornicle-cli list "},
        {{"mark-duplicates", "now"}, "mark-duplicates 不带参数", "用法：vornicle-cli mark-duplicates"},
        {{"match"}, "缺少核对方式", "用法：vornicle-cli match number|name|name-dept"},
        {{"match", "age"}, "没有这种核对方式：age", "用法：vornicle-cli match number|name|name-dept"},
        {{"clear", "personnel"}, "只能清空 consumption（消费记录）：personnel", "用法：vornicle-cli clear consumption"},
        {{"export"}, "缺少要导出到的文件", "用法：vornicle-cli export 文件"},
        {{"export", "a.txt", "--view"}, "--view 后面缺少值", "用法：vornicle-cli export 文件"},
        {{"export", "a.txt", "--view", "some"}, "没有这个视图：some", "用法：vornicle-cli export 文件"},
        {{"export", "a.txt", "--encoding", "latin1"}, "--encoding 只能是 gb18030 或 utf-8：latin1",
         "用法：vornicle-cli export 文件"},
        {{"export", "a.txt", "--view", "all", "--view", "matched"}, "--view 只能给一次", "用法：vornicle-cli export 文件"},
        {{"export", "a.txt", "--colour", "red"}, "export 没有这个选项：--colour", "用法：vornicle-cli export 文件"},
        {{"history", "--no-snapshot"}, "--no-snapshot 只用于改动数据的命令：history 不改动数据",
         "用法：vornicle-cli history"},
        {{"restore"}, "缺少快照号", "用法：vornicle-cli restore 快照号"},
        {{"restore", "-3"}, "快照号应为正整数：-3", "用法：vornicle-cli restore 快照号"},
        {{"summary", "now"}, "summary 不带参数", "用法：vornicle-cli summary"},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_TRUE(r.out.isEmpty()) << what;
        const QStringList said = lines(r.err);
        ASSERT_GE(said.size(), 2) << what << ": " << r.err.toStdString();
        EXPECT_EQ(said[0], "vornicle-cli: " + c.why) << what;
        for (qsizetype i = 1; i < said.size(); ++i)
            EXPECT_TRUE(said[i].startsWith(c.usage)) << what << ": " << said[i].toStdString();
        EXPECT_EQ(englishWords(r.err, c.args).toStdString(), "") << what << ": " << r.err.toStdString();
        // Nothing is made on the way.
        EXPECT_FALSE(QFile::exists(QDir(home).filePath("CBC.db"))) << what;
    }
}

TEST(UsageCliDatabase, AMissingDatabaseIsNamedWithTheCommandThatMakesIt)
{
    // A data directory whose name a shell must have quoted.
    const QString home = QDir(vornicle::test::makeTempDir()).filePath("食堂 数据");
    ASSERT_TRUE(QDir().mkpath(home));
    const QString db = QDir(home).filePath("CBC.db");
    const QString month = vornicle::test::testDataFile("import_month.xlsx");
    const QString expected = QStringLiteral("vornicle-cli: 没有数据库！请先运行 vornicle-cli --home '%1' init 创建：%2").arg(home, db);
    const QStringList commands[] = {
        {"list", "consumption"}, {"list", "consumption", "matched"}, {"list", "personnel"},
        {"list", "personnel", "--number", "1"}, {"import-consumption", month},
        {"import-personnel", vornicle::test::testDataFile("import_register.xlsx")}, {"mark-duplicates"},
        {"match", "name"}, {"clear", "consumption"}, {"export", QDir(home).filePath("out.csv")}, {"summary"},
        {"history"},
    };
    for (const QStringList& args : commands) {
        const CliRun r = runCli(QStringList{"--home", home} + args);
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.trimmed(), expected) << args.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(db));
    EXPECT_FALSE(QFile::exists(QDir(home).filePath("out.csv")));

    // The command named, run by a shell as the user would paste it, makes
    // the database the commands then find.
    const QString named = expected.section(QStringLiteral("请先运行 "), 1).section(QStringLiteral(" 创建："), 0, 0);
    QProcess shell;
    shell.start("bash", {"-c", "vornicle-cli() { \"$0\" \"$@\"; }; " + named, QStringLiteral(VORNICLE_CLI)});
    ASSERT_TRUE(shell.waitForFinished(60000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    for (const QStringList& args : {QStringList{"list", "consumption"}, QStringList{"history"}}) {
        const CliRun r = runCli(QStringList{"--home", home} + args);
        EXPECT_EQ(r.status, 0) << args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
}

TEST_F(UsageCli, SnapshotsThatOutliveTheDatabaseAreStillListedToBeRestored)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
    ASSERT_EQ(cli({"clear", "consumption"}).status, 0);
    const QByteArray listed = cli({"history"}).out;
    // The newest snapshot holds the month, taken before the clear.
    const QString newest = QRegularExpression("^\\[(\\d+),").match(QString::fromUtf8(listed)).captured(1);
    ASSERT_FALSE(newest.isEmpty()) << listed.toStdString();
    ASSERT_TRUE(QFile::remove(QDir(home).filePath("CBC.db")));

    const CliRun r = cli({"history"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listed);
    EXPECT_TRUE(r.err.startsWith("vornicle-cli: 没有数据库！")) << r.err.toStdString();
    // And one of them brings the database back.
    ASSERT_EQ(cli({"restore", newest}).status, 0);
    EXPECT_EQ(cli({"list", "consumption"}).out.count('\n'), 3);
}

TEST_F(UsageCli, EveryErrorIsOneLineTheReasonFirstThenThePathOrDetail)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    const QString db = QDir(home).filePath("CBC.db");
    const QString damaged = vornicle::test::testDataFile("read_truncated.xlsx");
    const QString absoluteDamaged = QFileInfo(damaged).absoluteFilePath();

    // Reading and importing an unreadable file say the same line.
    const CliRun read = cli({"read-workbook", damaged});
    EXPECT_EQ(read.status, 1);
    EXPECT_TRUE(read.out.isEmpty());
    const QRegularExpression unreadable("^vornicle-cli: 无法读取文件（[^\\n]+）：" + QRegularExpression::escape(absoluteDamaged)
                                        + "\\n$");
    EXPECT_TRUE(unreadable.match(read.err).hasMatch()) << read.err.toStdString();
    EXPECT_EQ(englishWords(read.err, {absoluteDamaged}).toStdString(), "") << read.err.toStdString();
    for (const char* import : {"import-consumption", "import-personnel"}) {
        const CliRun r = cli({import, damaged});
        EXPECT_EQ(r.status, 1) << import;
        EXPECT_EQ(r.err, read.err) << import;
    }

    struct Case {
        const char* what;
        QStringList args;
        QString line;   // the whole of standard error, as a pattern
    } cases[] = {
        {"export into a folder that is not there", {"export", QDir(home).filePath("gone/out.csv")},
         "^vornicle-cli: 导出失败（[^\\n]+）：" + QRegularExpression::escape(QDir(home).filePath("gone/out.csv")) + "$"},
        {"a snapshot that is not there", {"restore", "99"}, "^vornicle-cli: 无法恢复历史快照99：没有这个历史快照$"},
    };
    for (const Case& c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(QRegularExpression(c.line).match(r.err.trimmed()).hasMatch()) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(englishWords(r.err, c.args).toStdString(), "") << c.what << ": " << r.err.toStdString();
    }

    // A file in the way of the database.
    QFile::remove(db);
    QFile junk(db);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(8192, 'x'));
    junk.close();
    const CliRun listed = cli({"list", "personnel"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err.trimmed(), "vornicle-cli: 数据库文件已损坏：" + db);
    const CliRun init = cli({"init"});
    EXPECT_EQ(init.status, 1);
    EXPECT_EQ(init.err.trimmed(), "vornicle-cli: 无法创建数据库（数据库文件已损坏）：" + db);
}

}  // namespace
