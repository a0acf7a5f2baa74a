// The operating-system layer on Linux only: the restart that puts the C
// library's heap in large pages (the heap_probe program tells what it found).
#include "base/platform.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace vornicle::base {
namespace {

// A program asks for large heap pages by starting again in place with the C
// library's tunable added, once; a tunable already set is left as it is.
TEST(Platform, AProgramStartsAgainOnceForLargeHeapPagesKeepingWhatItWasGiven)
{
    std::string modes;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), modes);
    const bool asks = modes.find("[madvise]") != std::string::npos;
    struct Case {
        const char* given;      // GLIBC_TUNABLES, nullptr for none
        const char* restarted;  // as the program finds it after starting again
        bool throughLoader = false;   // run as the dynamic loader's argument
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.check=0", "glibc.malloc.check=0:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", nullptr},   // someone's choice: no restart
        {nullptr, nullptr, true},              // the loader is the file running: no restart
    };
    const QStringList arguments = {QStringLiteral("两 个字"), QString(), QStringLiteral("--home")};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given != nullptr ? c.given : "(unset)") + (c.throughLoader ? ", through the loader" : ""));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        environment.remove(QStringLiteral("HEAP_PROBE_STARTS"));
        if (c.given != nullptr)
            environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromUtf8(c.given));
        QProcess probe;
        probe.setProcessEnvironment(environment);
        if (c.throughLoader) {
            const QString loader = QStringLiteral("/lib64/ld-linux-x86-64.so.2");
            if (!QFile::exists(loader))
                continue;   // another machine's loader
            probe.start(loader, QStringList{QStringLiteral(HEAP_PROBE)} + arguments);
        } else {
            probe.start(QStringLiteral(HEAP_PROBE), arguments);
        }
        ASSERT_TRUE(probe.waitForStarted());
        const qint64 started = probe.processId();
        ASSERT_TRUE(probe.waitForFinished());
        ASSERT_EQ(probe.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 5 + arguments.size());
        const bool restarts = asks && c.restarted != nullptr;
        EXPECT_EQ(lines[0], restarts ? QStringLiteral("2") : QStringLiteral("1"));
        EXPECT_EQ(lines[1].toLongLong(), started);   // the same process
        const char* tunables = restarts ? c.restarted : (c.given != nullptr ? c.given : "-");
        EXPECT_EQ(lines[2].toStdString(), tunables);
        if (!c.throughLoader) {
            EXPECT_EQ(lines[3], QStringLiteral("heap_probe"));   // named after itself still
        }
        if (restarts) {
            EXPECT_EQ(lines[4], QStringLiteral("large"));
        }
        EXPECT_EQ(lines.mid(5, arguments.size()), arguments);
    }
}

}  // namespace
}  // namespace vornicle::base
