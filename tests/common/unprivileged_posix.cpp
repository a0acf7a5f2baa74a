// RunUnprivilegedWhenRoot on POSIX: the test again as "nobody" (setpriv).
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornicle::test {

Unprivileged RunUnprivilegedWhenRoot()
{
    if (::geteuid() != 0)
        return Unprivileged::NotRoot;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (setpriv.isEmpty() || self.isEmpty())
        return Unprivileged::Impossible;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());
    // A folder the other user may write, for its temporary files and home.
    const QString scratch = makeTempDir();
    ::chmod(scratch.toLocal8Bit().constData(), 01777);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), scratch);
    environment.insert(QStringLiteral("HOME"), scratch);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch);
    environment.remove(QStringLiteral("GTEST_OUTPUT"));   // a report root writes, not the child
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(scratch);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                          QStringLiteral("--"), self, QStringLiteral("--gtest_filter=") + name});
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // It ran and passed (a skip or no test at all would pass too).
    EXPECT_TRUE(output.contains(QStringLiteral("[       OK ] ") + name)) << output.toStdString();
    return Unprivileged::Ran;
}

}  // namespace vornicle::test
