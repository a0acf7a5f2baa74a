// Windows only: a file another program holds open without sharing it (the
// office's spreadsheet program with the workbook open) is named as in use,
// and nothing is lost: an export does not replace it, an import keeps the
// month. The holder is tests/support/hold_file_windows.cpp, a real process.
#include "cli_fixture.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using vornicle::test::CliRun;

class CliFilesInUse : public vornicle::test::CliFixture {
protected:
    // Starts the holder of path; it lets go when the object goes.
    struct Holder {
        QProcess process;
        explicit Holder(const QString& path)
        {
            process.start(QStringLiteral(VORNICLE_HOLD_FILE), {QDir::toNativeSeparators(path)});
            EXPECT_TRUE(process.waitForStarted(30000));
            EXPECT_TRUE(process.waitForReadyRead(30000));
            EXPECT_EQ(process.readAllStandardOutput().trimmed(), "held");
        }
        ~Holder()
        {
            process.closeWriteChannel();
            process.waitForFinished(30000);
        }
    };

    void SetUp() override
    {
        ASSERT_EQ(cli({"init"}).status, 0);
        ASSERT_EQ(cli({"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}).status, 0);
        month = cli({"list", "consumption"}).out;
        ASSERT_FALSE(month.isEmpty());
    }
    QByteArray month;
};

TEST_F(CliFilesInUse, AnExportOverAFileAnotherProgramHoldsKeepsItAndSaysItIsInUse)
{
    for (const char* name : {"held.txt", "held.xlsx", "held.xls"}) {
        SCOPED_TRACE(name);
        const QString path = QDir(home).filePath(QString::fromLatin1(name));
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the clerk's own file");
        }
        {
            Holder holder(path);
            const CliRun r = cli({"export", path});
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.contains(QStringLiteral("文件正被其他程序使用"))) << r.err.toStdString();
        }
        EXPECT_EQ(vornicle::test::readFileBytes(path), "the clerk's own file");
        EXPECT_TRUE(QDir(home).entryList({QStringLiteral("*.part"), QStringLiteral(".*vornicle*")},
                                         QDir::Files | QDir::Hidden)
                        .isEmpty());
        const CliRun again = cli({"export", path});   // let go: the export goes through
        EXPECT_EQ(again.status, 0) << again.err.toStdString();
    }
}

TEST_F(CliFilesInUse, AnImportOfAWorkbookAnotherProgramHoldsKeepsTheMonthAndSaysItIsInUse)
{
    const QString path = QDir(home).filePath(QStringLiteral("十二月.xlsx"));
    ASSERT_TRUE(QFile::copy(vornicle::test::testDataFile("import_register.xlsx"), path));
    {
        Holder holder(path);
        const CliRun r = cli({"import-consumption", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("文件正被其他程序使用"))) << r.err.toStdString();
    }
    EXPECT_EQ(cli({"list", "consumption"}).out, month);
}

}  // namespace
