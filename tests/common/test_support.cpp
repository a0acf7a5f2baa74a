/*
 * Helpers shared by the tests: temporary directories that live until program exit, whole-file
 * reads that give "" when the file cannot be opened, and matching of the store's message for a
 * database held by another program.
 */
#include "test_support.h"

#include "test_system.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vornicle::test {

QString makeTempDir()
{
    // The static vector keeps every QTemporaryDir alive until exit, when their destructors remove
    // the directories.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}

std::string readFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

bool SaysDatabaseHeldBy(const QString& text, const QString& program, qint64 pid)
{
    const QString named = QStringLiteral("数据库正被另一个程序使用（%1%2，进程%3），请等它完成后再试")
                              .arg(program, QString::fromLatin1(ExecutableSuffix()))
                              .arg(pid);
    if (text.contains(named))
        return true;
    // The shorter message without program and process id is accepted only where
    // HoldersAlwaysNamed() is false.
    return !HoldersAlwaysNamed() && text.contains(QStringLiteral("数据库正被另一个程序使用，请等它完成后再试"));
}

}  // namespace vornicle::test
