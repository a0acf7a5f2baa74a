// vornicle-cli export's text encoding, run as real processes: GB18030 by
// default, UTF-8 on request, and the usage of --encoding.
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

namespace {

int runCli(const QString& home, const QStringList& args, QString* err = nullptr, const QString& folder = {})
{
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(QStringLiteral(VORNICLE_CLI), QStringList{"--home", home} + args);
    EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
    if (err != nullptr)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

// Every file under a folder with its bytes (a link as its text).
std::map<std::string, std::string> filesUnder(const QString& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder.toStdString())) {
        const std::string name = fs::relative(entry.path(), folder.toStdString()).string();
        if (entry.is_symlink())
            out[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            out[name] = vornicle::test::readFileBytes(QString::fromStdString(entry.path().string()));
    }
    return out;
}

// An export never replaces a file the program keeps in its data directory,
// however the name reaches it; a link is replaced itself, never followed
// (a link to CBC.db once turned the database into the exported text).
TEST(CliExport, NoExportReplacesAFileOfTheDataDirectory)
{
    namespace fs = std::filesystem;
    const QString top = vornicle::test::makeTempDir();
    const QString home = top + "/data";
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(runCli(home, {"init"}), 0);
    ASSERT_EQ(runCli(home, {"import-consumption", vornicle::test::testDataFile("import_month.xlsx")}), 0);
    ASSERT_EQ(runCli(home, {"mark-duplicates"}), 0);   // a second snapshot, and the day's log
    const QStringList logs = QDir(home).entryList({"*login.txt"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    fs::create_symlink(home.toStdString(), (top + "/alias").toStdString());
    fs::create_directories((top + "/other").toStdString());
    const QString log = logs.front();
    // The database and its journal cannot be named by an export's formats;
    // the logs and the snapshots' descriptions can, by any spelling.
    const QStringList targets = {"data/" + log, "./data/../data/" + log, "alias/" + log, "other/../alias/" + log,
                                 "data/" + log.toUpper(), "alias/history/000001.txt", "data/history/000002.txt",
                                 "data/history/new.csv", "data/CBC.db.xlsx", "alias/.vornicle-log.lock.txt",
                                 "data/CBC.db"};
    const auto before = filesUnder(home);
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        QString err;
        EXPECT_EQ(runCli(home, {"export", target}, &err, top), 1);
        EXPECT_TRUE(err.contains("不能覆盖本程序的数据文件")) << err.toStdString();
        auto now = filesUnder(home);
        auto kept = before;
        now.erase(log.toStdString());   // the log says what was refused
        kept.erase(log.toStdString());
        EXPECT_TRUE(now == kept);
    }
    // A link in the data directory to the database: the link is replaced.
    fs::create_symlink("CBC.db", (home + "/out.txt").toStdString());
    const std::string database = vornicle::test::readFileBytes(home + "/CBC.db");
    ASSERT_EQ(runCli(home, {"export", "out.txt"}, nullptr, home), 0);
    EXPECT_EQ(vornicle::test::readFileBytes(home + "/CBC.db"), database);
    EXPECT_FALSE(fs::is_symlink((home + "/out.txt").toStdString()));
    EXPECT_NE(vornicle::test::readFileBytes(home + "/out.txt").find("\xD5\xC5\xC8\xFD"), std::string::npos);
    ASSERT_EQ(runCli(home, {"list", "consumption"}), 0);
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
