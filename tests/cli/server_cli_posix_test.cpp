// What only POSIX systems show: the process list in /proc, read while the
// program waits on a server of this test's own (a listening socket that
// never answers).
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A password given on the command line is gone from the process list as
// soon as the program has read it, while the program still waits for a
// server that takes the connection and never answers (a socket of this
// test's own, listening); the program then says the server does not answer.
TEST(ServerCliArguments, APasswordLeavesTheProcessListOnceRead)
{
    if (!QFile::exists("/proc/self/cmdline"))
        GTEST_SKIP() << "no /proc";
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString url = QStringLiteral("postgresql://clerk:Geheim-42@127.0.0.1:%1/canteen").arg(ntohs(address.sin_port));
    const QString home = vornicle::test::makeTempDir();
    QProcess p;
    p.start(QStringLiteral(VORNICLE_CLI), {"--home", home, "--database", url, "list", "consumption"});
    ASSERT_TRUE(p.waitForStarted());
    QThread::msleep(3000);   // connecting: the arguments were read long since
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    EXPECT_EQ(p.state(), QProcess::Running);
    EXPECT_FALSE(shown.contains("Geheim")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("postgresql://clerk@127.0.0.1:")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("list")) << shown.toStdString();
    ASSERT_TRUE(p.waitForFinished(60000));
    close(listener);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(err.contains("服务器没有响应")) << err.toStdString();
    EXPECT_FALSE(err.contains("Geheim")) << err.toStdString();
}

}  // namespace
