// vornicle-cli export's text encoding, run as real processes: GB18030 by
// default, UTF-8 on request, and the usage of --encoding.
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

int runCli(const QString& home, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(VORNICLE_CLI), QStringList{"--home", home} + args);
    EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
    return p.exitCode();
}

TEST(CliExport, TheMonthInGb18030DecodesToItsUtf8Text)
{
    const QString home = vornicle::test::makeTempDir();
    ASSERT_EQ(runCli(home, {"init"}), 0);
    ASSERT_EQ(runCli(home, {"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}), 0);
    const struct {
        const char* name;
        QStringList options;
        int status;
        bool gb18030;  // else UTF-8 (when written)
    } cases[] = {
        {"default.txt", {}, 0, true},
        {"chosen.txt", {"--encoding", "gb18030"}, 0, true},
        {"utf8.txt", {"--encoding", "utf-8"}, 0, false},
        {"utf8-upper.csv", {"--encoding", "UTF-8", "--view", "all"}, 0, false},
        {"view-then-encoding.csv", {"--view", "unmatched", "--encoding", "utf-8"}, 0, false},
        {"unknown.txt", {"--encoding", "latin1"}, 2, false},
        {"no-value.txt", {"--encoding"}, 2, false},
        {"twice.txt", {"--encoding", "utf-8", "--encoding", "gb18030"}, 2, false},
    };
    std::string utf8Text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QDir(home).filePath(c.name);
        ASSERT_EQ(runCli(home, QStringList{"export", file} + c.options), c.status);
        const std::string bytes = vornicle::test::readFileBytes(file);
        if (c.status != 0) {
            EXPECT_FALSE(QFile::exists(file));
            continue;
        }
        if (!c.gb18030) {
            EXPECT_NE(bytes.find("张三"), std::string::npos);
            if (utf8Text.empty())
                utf8Text = bytes;
            EXPECT_EQ(bytes, utf8Text);
            continue;
        }
        EXPECT_EQ(bytes.find("张三"), std::string::npos);
        EXPECT_NE(bytes.find("\xD5\xC5\xC8\xFD"), std::string::npos);  // 张三 in GBK
    }
    // Each GB18030 file decodes to exactly the UTF-8 export's text.
    for (const char* name : {"default.txt", "chosen.txt"}) {
        const auto decoded =
            vornicle::test::TextConverter("GB18030", "UTF-8")(vornicle::test::readFileBytes(QDir(home).filePath(name)));
        EXPECT_TRUE(decoded == utf8Text) << name;
    }
    EXPECT_FALSE(utf8Text.empty());
}

}  // namespace
