// vornicle-cli as a script uses it: an accidental import undone with
// `history` and `restore`, and the refusals that keep the month.
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(VORNICLE_TEST_DATA "/") + QString::fromUtf8(name);
}

struct CliRun {
    int status = -1;
    QByteArray out;
    QString err;
};

class Cli : public ::testing::Test {
protected:
    CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(VORNICLE_CLI), QStringList{"--home", home} + args);
        EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
        return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
    }
    QString home = vornicle::test::makeTempDir();
};

TEST_F(Cli, AnAccidentalImportIsUndoneByteForByte)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", fixture("import_month.xlsx")}).status, 0);
    ASSERT_EQ(cli({"mark-duplicates"}).status, 0);
    const QByteArray before = cli({"list", "consumption"}).out;
    ASSERT_FALSE(before.isEmpty());

    ASSERT_EQ(cli({"import-consumption", fixture("read_kinds.xlsx")}).status, 0);   // the wrong file
    ASSERT_NE(cli({"list", "consumption"}).out, before);

    const CliRun history = cli({"history"});
    ASSERT_EQ(history.status, 0);
    const QStringList lines = QString::fromUtf8(history.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << history.out.toStdString();
    const QRegularExpression form(R"re(^\[(\d+),"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","([^"]+)",(\d+),(\d+)\]$)re");
    const auto newest = form.match(lines[0]);
    ASSERT_TRUE(newest.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(newest.captured(1), "3");
    EXPECT_EQ(newest.captured(2), "保存消费数据前");   // taken before the wrong import's save
    EXPECT_EQ(newest.captured(3), "3");
    EXPECT_TRUE(form.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(form.match(lines[1]).captured(2), "标识重复数据前");

    ASSERT_EQ(cli({"restore", newest.captured(1)}).status, 0);
    EXPECT_EQ(cli({"list", "consumption"}).out, before);
}

TEST_F(Cli, RefusalsExitOneWithTheReasonAndKeepTheMonth)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-consumption", fixture("import_month.xlsx")}).status, 0);
    const QByteArray month = cli({"list", "consumption"}).out;
    struct Case {
        QStringList args;
        int status;
        QString reason;
    } cases[] = {
        {{"restore", "99"}, 1, "没有这个历史快照"},
        {{"restore", "x"}, 2, "restore ID"},
        {{"import-consumption", fixture("read_empty.xlsx")}, 1, "工作簿中没有数据："},
        {{"import-consumption", fixture("read_header_only.xlsx")}, 1, "工作簿中没有数据："},
        {{"import-personnel", fixture("read_header_only.xlsx")}, 1, "工作簿中没有数据："},
    };
    for (const Case& c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
        EXPECT_EQ(cli({"list", "consumption"}).out, month) << c.args.join(' ').toStdString();
    }
}

TEST_F(Cli, ImportingTheSameRegisterTwiceDoesNotDoubleIt)
{
    ASSERT_EQ(cli({"init"}).status, 0);
    ASSERT_EQ(cli({"import-personnel", fixture("import_register.xlsx")}).status, 0);
    const QByteArray once = cli({"list", "personnel"}).out;
    ASSERT_EQ(once.count('\n'), 2);
    ASSERT_EQ(cli({"import-personnel", fixture("import_register.xlsx")}).status, 0);
    EXPECT_EQ(cli({"list", "personnel"}).out, once);
}

}  // namespace
