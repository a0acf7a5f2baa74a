#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <iconv.h>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <memory>
#include <vector>

namespace vornicle::test {

QString makeTempDir()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}

Unprivileged RunUnprivilegedWhenRoot()
{
#ifdef _WIN32
    return Unprivileged::NotRoot;
#else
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
#endif
}

std::string readFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

TextConverter::TextConverter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}

TextConverter::~TextConverter()
{
    if (ok())
        iconv_close(static_cast<iconv_t>(cd_));
}

bool TextConverter::ok() const { return cd_ != reinterpret_cast<void*>(-1); }

std::optional<std::string> TextConverter::operator()(std::string_view text)
{
    if (!ok())
        return std::nullopt;
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
    if (iconv(static_cast<iconv_t>(cd_), &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace vornicle::test
