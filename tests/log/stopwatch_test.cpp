/*
 * Tests Stopwatch on a counter the test sets through ManualCounter's shared int32. Each case sets
 * a reading before Start and another before ElapsedText. Elapsed time is the 32-bit difference
 * with wraparound, shown as "<label>耗时：<n>ms，<s>s". The seconds part has no trailing zeros and
 * uses a point even under a decimal-comma locale. Also checked: a new watch measures from 0 until
 * Start, a copy keeps the start value, the real uptime counter moves forward, and GlobalStopwatch
 * returns one object.
 */
#include "log/stopwatch.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <locale.h>
#include <memory>

namespace vornicle {
namespace {

// A stopwatch on a counter the test sets.
struct ManualCounter {
    // The value sits behind a shared_ptr, so the lambda in each Stopwatch reads what the test
    // writes after the watch was made.
    std::shared_ptr<int32_t> value = std::make_shared<int32_t>(0);
    Stopwatch make() const
    {
        return Stopwatch([v = value] { return *v; });
    }
};

TEST(Stopwatch, ElapsedTexts)
{
    struct Case {
        int32_t start;
        int32_t now;
        const char* expected;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // Differences wrap modulo 2^32 into int32. From kMax-10 to kMin+20 is 10+1+20 = 31. Any true
    // difference above 2^31-1 reads negative: kMin to kMax gives 2^32-1, which is -1.
    const Case cases[] = {
        {5000, 6234, "导出耗时：1234ms，1.234s"},
        {5000, 6000, "导出耗时：1000ms，1s"},
        {5000, 5050, "导出耗时：50ms，0.05s"},
        {5000, 5000, "导出耗时：0ms，0s"},
        {kMax - 10, kMin + 20, "导出耗时：31ms，0.031s"},    // the counter passes 2^31
        {-5, 7, "导出耗时：12ms，0.012s"},                     // the counter wraps from 2^32 - 1 to 0
        {0, kMax, "导出耗时：2147483647ms，2147483.647s"},
        {100, 50, "导出耗时：-50ms，-0.05s"},
        {kMin, kMax, "导出耗时：-1ms，-0.001s"},
    };
    ManualCounter counter;
    Stopwatch watch = counter.make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        *counter.value = c.start;
        // One watch serves every case, since each Start takes the counter's current value anew.
        watch.Start();
        *counter.value = c.now;
        EXPECT_EQ(watch.ElapsedText(QStringLiteral("导出")), QString::fromUtf8(c.expected));
    }
}

TEST(Stopwatch, MeasuresFromCreationUntilStartAndFromTheLastStartAfter)
{
    ManualCounter counter;
    *counter.value = 777;
    Stopwatch watch = counter.make();
    // Before any Start the watch counts from 0, so the reading 777 shows as 777ms.
    EXPECT_EQ(watch.startValue(), 0);
    EXPECT_EQ(watch.ElapsedText(QString()), QString::fromUtf8("耗时：777ms，0.777s"));

    watch.Start();
    *counter.value = 1777;
    EXPECT_EQ(watch.ElapsedText(QStringLiteral("x")), QString::fromUtf8("x耗时：1000ms，1s"));
    *counter.value = 2777;
    EXPECT_EQ(watch.ElapsedText(QStringLiteral("x")), QString::fromUtf8("x耗时：2000ms，2s"));

    const Stopwatch copy = watch;
    // The copy carries the start value that the last Start took.
    EXPECT_EQ(copy.startValue(), 777);
}

TEST(Stopwatch, SecondsUseAPointUnderALocaleWithADecimalComma)
{
    // A German locale, built from the C library's locale sources into a
    // folder of the test's own.
    const QString dir = test::makeTempDir();
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::ForwardedChannels);
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                  QStringLiteral("UTF-8"), dir + QStringLiteral("/de_DE.UTF-8")});
    // Without localedef or its locale sources, the test skips instead of failing.
    if (!localedef.waitForFinished(60'000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 (Debian package locales missing)";
    const QByteArray previousPath = qgetenv("LOCPATH");
    // LOCPATH points newlocale at the temporary folder and is then restored or unset, so the rest
    // of the process sees the environment as before.
    qputenv("LOCPATH", QFile::encodeName(dir));
    const locale_t german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    if (previousPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", previousPath);
    ASSERT_NE(german, locale_t(0));
    const locale_t previous = ::uselocale(german);
    char c[16];
    // uselocale acts on this thread only; this snprintf proves the comma locale is in force before
    // the watch is checked under it.
    std::snprintf(c, sizeof c, "%.13g", 1.234);
    EXPECT_STREQ(c, "1,234");  // the locale is in force

    ManualCounter counter;
    Stopwatch watch = counter.make();
    *counter.value = 1234;
    EXPECT_EQ(watch.ElapsedText(QStringLiteral("导出")), QString::fromUtf8("导出耗时：1234ms，1.234s"));
    *counter.value = -50;
    EXPECT_EQ(watch.ElapsedText(QStringLiteral("导出")), QString::fromUtf8("导出耗时：-50ms，-0.05s"));
    ::uselocale(previous);
    ::freelocale(german);
}

TEST(Stopwatch, RealCounterMovesForward)
{
    const int32_t a = Stopwatch::UptimeMilliseconds();
    const int32_t b = Stopwatch::UptimeMilliseconds();
    // Subtracting as unsigned and casting back keeps the difference small even if the counter
    // wrapped between the two reads.
    const auto diff = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 1000);
    // Two calls giving the same address show there is one shared instance.
    EXPECT_EQ(&GlobalStopwatch(), &GlobalStopwatch());
}

}  // namespace
}  // namespace vornicle
