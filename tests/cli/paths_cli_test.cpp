// Chinese folder and file names all the way: an office keeps its months in
// folders named in Chinese (on Windows they reach the system only through
// its wide-character calls). Every step that touches a file, on a data
// directory and workbooks whose names hold Chinese and blanks.
#include "cli_fixture.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using vornicle::test::CliRun;

class CliPaths : public vornicle::test::CliFixture {};

TEST_F(CliPaths, ChineseFolderAndFileNamesWorkThroughEveryStep)
{
    const QString root = vornicle::test::makeTempDir();
    home = QDir(root).filePath(QStringLiteral("食堂 数据/二〇二四年十二月"));
    ASSERT_TRUE(QDir().mkpath(home));
    const QString month = QDir(root).filePath(QStringLiteral("十二月 消费记录.xlsx"));
    const QString register_ = QDir(root).filePath(QStringLiteral("人员名单（全部）.xlsx"));
    ASSERT_TRUE(QFile::copy(vornicle::test::testDataFile("import_month.xlsx"), month));
    ASSERT_TRUE(QFile::copy(vornicle::test::testDataFile("import_register.xlsx"), register_));

    ASSERT_EQ(cli({"init"}).status, 0);
    EXPECT_TRUE(QFileInfo(QDir(home).filePath("CBC.db")).isFile());
    const CliRun read = cli({"read-workbook", month});
    ASSERT_EQ(read.status, 0) << read.err.toStdString();
    EXPECT_FALSE(read.out.isEmpty());
    for (const QStringList& step : {QStringList{"import-personnel", register_}, QStringList{"import-consumption", month},
                                    QStringList{"mark-duplicates"}, QStringList{"match", "number"}}) {
        const CliRun r = cli(step);
        EXPECT_EQ(r.status, 0) << step.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    const CliRun listed = cli({"list", "consumption"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out.count('\n'), read.out.count('\n') - 1);   // the title row is not stored

    for (const char* name : {"导出 结果.txt", "导出 结果.xlsx", "导出 结果.xls"}) {
        const QString out = QDir(root).filePath(QString::fromUtf8(name));
        const CliRun r = cli({"export", out});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err.toStdString();
        EXPECT_GT(QFileInfo(out).size(), 0) << name;
    }

    // The history in the Chinese folder: listed, and a snapshot restores.
    const CliRun history = cli({"history"});
    ASSERT_EQ(history.status, 0) << history.err.toStdString();
    const QList<QByteArray> lines = history.out.split('\n');
    ASSERT_GE(lines.size(), 2);
    const QByteArray id = lines[0].mid(1, lines[0].indexOf(',') - 1);
    const CliRun restored = cli({"restore", QString::fromLatin1(id)});
    EXPECT_EQ(restored.status, 0) << restored.err.toStdString();

    // The day's log lies in the folder under its Chinese name.
    const QStringList logs = QDir(home).entryList({QStringLiteral("*login.txt")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0].contains(QStringLiteral("年"))) << logs[0].toStdString();
}

}  // namespace
