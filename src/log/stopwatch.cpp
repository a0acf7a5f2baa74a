#include "log/stopwatch.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace vornicle {

Stopwatch::Stopwatch(Counter counter) : counter_(counter ? std::move(counter) : Counter(&UptimeMilliseconds)) {}

int32_t Stopwatch::UptimeMilliseconds()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms.count())));
}

void Stopwatch::Start()
{
    start_ = counter_();
}

QString Stopwatch::ElapsedText(const QString& prefix) const
{
    const int32_t now = counter_();
    // The difference of two 32-bit values is exact in double; its low 32 bits,
    // read as signed, are the elapsed time across a wrap of the counter.
    const double difference = std::trunc(static_cast<double>(now) - static_cast<double>(start_));
    const auto ms = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(difference)));
    // "%.13g" as in the C locale: the decimal point is "." whatever locale
    // the program runs under.
    char seconds[64];
    const auto written = std::to_chars(seconds, seconds + sizeof seconds, ms / 1000.0, std::chars_format::general, 13);
    return prefix + QStringLiteral("耗时：") + QString::number(ms) + QStringLiteral("ms，") +
           QLatin1StringView(seconds, written.ptr - seconds) + QStringLiteral("s");
}

Stopwatch& GlobalStopwatch()
{
    static Stopwatch instance;
    return instance;
}

}  // namespace vornicle
