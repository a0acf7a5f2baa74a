// The log file on what only POSIX systems have: permission bits kept across
// the replacement, and a symbolic link written through.
#include "log/log_file.h"
#include "log_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vornicle {
namespace {

using test::path;
using test::writeFile;

TEST(PrependBytesToFile, KeepsPermissionsAndWritesThroughASymbolicLink)
{
    const QString dir = test::makeTempDir();
    const QString target = dir + QStringLiteral("/real.txt");
    const QString link = dir + QStringLiteral("/link.txt");
    writeFile(target, "old\r\n");
    ASSERT_EQ(::chmod(path(target).c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.txt", path(link).c_str()), 0);

    EXPECT_EQ(PrependBytesToFile(path(link), "new\r\n"), 0);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::readFileBytes(target), "new\r\nold\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path(target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace vornicle
