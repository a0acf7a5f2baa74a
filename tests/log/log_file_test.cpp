/*
 * Tests LogDirectoryLock and PrependBytesToFile together. A held directory lock refuses a second
 * one, even in the same process, and makes a prepend wait out its given time, then return
 * EWOULDBLOCK with the file untouched. A prepend also removes leftover temporaries of log files in
 * the directory while sparing look-alikes. It never rewrites the target in place: when the
 * temporary cannot be written, the errno comes back and the file keeps its inode and modification
 * time.
 */
#include "base/platform.h"
#include "log/log_file.h"
#include "log_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace vornicle {
namespace {

using test::path;
using test::writeFile;

TEST(LogDirectoryLock, AnotherWriterWaitsForItAndGivesUpAfterTheTimeout)
{
    const QString dir = test::makeTempDir();
    const QString file = dir + QStringLiteral("/a.txt");
    writeFile(file, "old\r\n");
    {
        LogDirectoryLock held(path(dir), 0);
        ASSERT_EQ(held.error(), 0);
        // The 100 passed here is how long the prepend may wait for the lock held just above; it
        // stays held, so the call fails and "old" is still all the file holds.
        EXPECT_EQ(PrependBytesToFile(path(file), "new\r\n", 100), EWOULDBLOCK);
        EXPECT_EQ(test::readFileBytes(file), "old\r\n");
        // A second lock in the same process is refused as well.
        EXPECT_EQ(LogDirectoryLock(path(dir), 0).error(), EWOULDBLOCK);
    }
    // The scope ended and released the lock, so the same call now succeeds with the new bytes
    // first.
    EXPECT_EQ(PrependBytesToFile(path(file), "new\r\n", 100), 0);
    EXPECT_EQ(test::readFileBytes(file), "new\r\nold\r\n");
    // A lock on a directory that does not exist reports ENOENT.
    EXPECT_EQ(LogDirectoryLock(path(dir + QStringLiteral("/missing")), 0).error(), ENOENT);
}

TEST(PrependBytesToFile, SweepsTheTemporariesOfKilledWritersOnly)
{
    const QString dir = test::makeTempDir();
    const QString file = dir + QString::fromUtf8("/2020年03月13日login.txt");
    // Leftovers are dot-prefixed names ending in ".vornicle-tmp": this file's own temporary, one
    // for another day's file and one for another log name.
    const QStringList leftovers = {QString::fromStdString(LogTemporaryPath(path(file))),
                                   dir + QString::fromUtf8("/.2020年03月12日login.txt.vornicle-tmp"),
                                   dir + QStringLiteral("/.运行日志.txt.vornicle-tmp")};
    // Each of these misses the pattern: no name before the suffix, no leading dot, a suffix after
    // it, or no suffix at all.
    const QStringList others = {dir + QStringLiteral("/.vornicle-tmp"), dir + QStringLiteral("/x.vornicle-tmp"),
                                dir + QStringLiteral("/.x.vornicle-tmp.bak"), dir + QStringLiteral("/CBC.db")};
    for (const QString& f : leftovers + others)
        writeFile(f, "half written");
    // The file did not exist before, so the prepend creates it holding only the new line.
    EXPECT_EQ(PrependBytesToFile(path(file), "line\r\n"), 0);
    for (const QString& f : leftovers)
        EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    for (const QString& f : others)
        EXPECT_EQ(test::readFileBytes(f), "half written") << f.toStdString();
    EXPECT_EQ(test::readFileBytes(file), "line\r\n");
}

TEST(PrependBytesToFile, NeverRewritesInPlace)
{
    // A folder where the temporary file would go: no new version can be
    // written beside the file, so the file stays as it was (the same file, not
    // a rewritten one) and the reason comes back.
    const QString dir = test::makeTempDir();
    const QString file = dir + QStringLiteral("/a.txt");
    writeFile(file, "old\r\n");
    base::FileStatus before;
    ASSERT_EQ(base::StatusOf(path(file), before), 0);
    // A directory at the temporary path makes writing the new version fail with EISDIR.
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(LogTemporaryPath(path(file)))));
    EXPECT_EQ(PrependBytesToFile(path(file), "new\r\n"), EISDIR);
    base::FileStatus after;
    ASSERT_EQ(base::StatusOf(path(file), after), 0);
    // The same inode and the same modification time, down to nanoseconds, show the file was never
    // reopened or rewritten.
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.modifiedNanoseconds, before.modifiedNanoseconds);
    EXPECT_EQ(test::readFileBytes(file), "old\r\n");
}

}  // namespace
}  // namespace vornicle
