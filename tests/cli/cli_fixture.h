#pragma once
// vornicle-cli run as a real process on a fresh data directory.
#include "test_support.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace vornicle::test {

struct CliRun {
    int status = -1;
    QByteArray out;
    QString err;
};

// Runs vornicle-cli args... to its end.
inline CliRun runCli(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(VORNICLE_CLI), args);
    EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
    return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
}

class CliFixture : public ::testing::Test {
protected:
    // Runs vornicle-cli --home <home> args... to its end.
    CliRun cli(const QStringList& args) { return runCli(QStringList{"--home", home} + args); }
    QString home = makeTempDir();
};

}  // namespace vornicle::test
