/*
 * Turns automation dates (days since 1899-12-30, with the time of day as the fraction) into
 * calendar fields and text. A process-wide TimeEnvironment, swapped under a mutex, can supply the
 * current time and the 24-hour choice; without it the system clock and the locale's time format
 * are read. ToCalendarFields is the common step. FormatTime picks pictures from a style table and
 * hands them to FormatByPictures, which expands the date and time pictures separately.
 * DateTimeToText clamps to the supported range and writes a fixed Chinese form.
 */
#include "log/time_text.h"

#include "base/civil_date.h"

#include "base/platform.h"

#include <QLocale>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

namespace vornicle {

namespace {

// ---- environment ---------------------------------------------------------

std::mutex& environmentMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<const TimeEnvironment>& environmentSlot()
{
    // The slot always holds an object: it starts default-constructed and SetTimeEnvironment stores
    // only newly made ones, so callers can dereference it without a null check.
    static std::shared_ptr<const TimeEnvironment> env = std::make_shared<const TimeEnvironment>();
    return env;
}

std::shared_ptr<const TimeEnvironment> environment()
{
    // Copying the shared_ptr under the lock lets a caller keep using the old environment after a
    // concurrent SetTimeEnvironment replaces it.
    std::lock_guard lock(environmentMutex());
    return environmentSlot();
}

// ---- calendar ------------------------------------------------------------

// 1899-12-30, day 0 of automation dates, as days since 1970-01-01.
constexpr int64_t kEpochDays = -25569;
// 100-01-01 and 9999-12-31 as automation day numbers.
const double kFirstDay = static_cast<double>(base::DaysFromCivil(100, 1, 1) - kEpochDays);
const double kLastDay = static_cast<double>(base::DaysFromCivil(9999, 12, 31) - kEpochDays);

// The instant an automation date stands for, on a monotonic scale (negative
// values count the fraction forward from their day's midnight).
double linearTime(double time)
{
    const double day = std::trunc(time);
    // Negative dates carry their fraction forward from midnight, so -1.25 gives day -1 plus 0.25,
    // that is -0.75; adding the absolute fraction puts all dates on one ordered line.
    return day + std::fabs(time - day);
}

// ---- pictures ------------------------------------------------------------

void appendNumber(QString& out, int value, int minDigits)
{
    // Pads to minDigits but never cuts, so 2024 with two digits stays 2024.
    out += QString::number(value).rightJustified(minDigits, QLatin1Char('0'));
}

// Length of the run of c starting at i.
qsizetype runLength(const QString& s, qsizetype i)
{
    qsizetype n = 1;
    while (i + n < s.size() && s[i + n] == s[i])
        ++n;
    return n;
}

// Copies a quoted literal starting at the opening quote at i; returns the index
// after it. Two quotes inside a literal give one quote.
qsizetype copyQuoted(const QString& s, qsizetype i, QString& out)
{
    ++i;
    while (i < s.size()) {
        if (s[i] == QLatin1Char('\'')) {
            if (i + 1 < s.size() && s[i + 1] == QLatin1Char('\'')) {
                out += QLatin1Char('\'');
                i += 2;
                continue;
            }
            return i + 1;
        }
        out += s[i++];
    }
    // An unclosed literal copies to the end of the picture, and the picture's size is returned.
    return i;
}

QString formatDate(const CalendarFields& f, const QString& picture)
{
    const QLocale c = QLocale::c();
    QString out;
    qsizetype i = 0;
    while (i < picture.size()) {
        const QChar ch = picture[i];
        if (ch == QLatin1Char('\'')) {
            i = copyQuoted(picture, i, out);
            continue;
        }
        const qsizetype n = runLength(picture, i);
        if (ch == QLatin1Char('y')) {
            if (n == 1)
                appendNumber(out, f.year % 100, 1);
            else if (n == 2)
                appendNumber(out, f.year % 100, 2);
            else
                appendNumber(out, f.year, 4);
        } else if (ch == QLatin1Char('M')) {
            if (n <= 2)
                appendNumber(out, f.month, static_cast<int>(n));
            else
                out += c.monthName(f.month, n == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
        } else if (ch == QLatin1Char('d')) {
            if (n <= 2)
                appendNumber(out, f.day, static_cast<int>(n));
            else
                out += c.dayName(f.dayOfWeek == 0 ? 7 : f.dayOfWeek,
                                 n == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
        } else {
            // Any other character, runs included, passes through, so separators such as 年 or -
            // stay.
            out += QString(n, ch);
        }
        i += n;
    }
    return out;
}

QString formatTimeOfDay(const CalendarFields& f, const QString& picture, bool force24)
{
    QString out;
    qsizetype i = 0;
    while (i < picture.size()) {
        const QChar ch = picture[i];
        if (ch == QLatin1Char('\'')) {
            i = copyQuoted(picture, i, out);
            continue;
        }
        const qsizetype n = runLength(picture, i);
        // Any run of two or more gives two padded digits; hhh is not three digits.
        const int digits = n >= 2 ? 2 : 1;
        if (ch == QLatin1Char('H') || (ch == QLatin1Char('h') && force24)) {
            appendNumber(out, f.hour, digits);
        } else if (ch == QLatin1Char('h')) {
            // Hours 0 and 12 both show as 12: hour 0 is 12 A, hour 13 is 1 P.
            const int h12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
            appendNumber(out, h12, digits);
        } else if (ch == QLatin1Char('m')) {
            appendNumber(out, f.minute, digits);
        } else if (ch == QLatin1Char('s')) {
            appendNumber(out, f.second, digits);
        } else if (ch == QLatin1Char('t')) {
            const bool pm = f.hour >= 12;
            out += n >= 2 ? QString::fromLatin1(pm ? "PM" : "AM") : QString::fromLatin1(pm ? "P" : "A");
        } else {
            out += QString(n, ch);
        }
        i += n;
    }
    return out;
}

// The picture tables: [style][date, time, month-day, hour-minute, minute-second].
const char* const kPictures[4][5] = {
    {"yyyy年MM月dd日 ", "hh时mm分ss秒", "MM月dd日", "hh时mm分", "mm分ss秒"},
    {"yyyy-MM-dd ", "hh:mm:ss", "MM-dd", "hh:mm", "mm:ss"},
    {"yyyy/MM/dd ", "hh/mm/ss", "MM/dd", "hh/mm", "mm/ss"},
    {"yyyyMMdd", "hhmmss", "MMdd", "hhmm", "mmss"},
};

// A picture counts by its length as 8-bit (UTF-8) text.
bool pictureUsable(const QString& picture)
{
    // Pictures under three UTF-8 bytes are skipped whole, so the pictures FormatTime clears add
    // nothing.
    return picture.toUtf8().size() >= 3;
}

}  // namespace

TimeEnvironment SetTimeEnvironment(TimeEnvironment env)
{
    // The new object is built before the lock is taken, so the locked section is only a pointer
    // swap; the previous environment is returned by value.
    auto next = std::make_shared<const TimeEnvironment>(std::move(env));
    std::lock_guard lock(environmentMutex());
    std::shared_ptr<const TimeEnvironment> previous = environmentSlot();
    environmentSlot() = std::move(next);
    return *previous;
}

std::optional<CalendarFields> ToCalendarFields(double time)
{
    // Values a full day beyond either end are refused here; a time within that day may still round
    // past kLastDay and is caught below.
    if (!std::isfinite(time) || time <= kFirstDay - 1.0 || time >= kLastDay + 1.0)
        return std::nullopt;
    double dayPart = std::trunc(time);
    // Seconds are the absolute fraction rounded to whole seconds: -1.25 gives 21600, 06:00 on day
    // -1. A fraction within half a second of the next midnight rounds to 86400 and is carried into
    // the next day number.
    int64_t seconds = std::llround(std::fabs(time - dayPart) * 86400.0);
    int64_t dayNumber = static_cast<int64_t>(dayPart);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++dayNumber;
    }
    if (static_cast<double>(dayNumber) > kLastDay)
        return std::nullopt;
    const int64_t civil = dayNumber + kEpochDays;
    CalendarFields f;
    const base::CivilDate date = base::CivilFromDays(civil);
    f.year = date.year;
    f.month = date.month;
    f.day = date.day;
    // civil % 7 is negative before 1970, so 7 is added before the second modulo to keep 0 to 6
    // with 0 as Sunday: civil 0 gives 4, Thursday.
    f.dayOfWeek = static_cast<int>(((civil % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    f.hour = static_cast<int>(seconds / 3600);
    f.minute = static_cast<int>(seconds / 60 % 60);
    f.second = static_cast<int>(seconds % 60);
    return f;
}

double MakeAutomationDate(int year, int month, int day, int hour, int minute, int second)
{
    const double dayNumber = static_cast<double>(base::DaysFromCivil(year, month, day) - kEpochDays);
    const double fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Negative day numbers subtract the fraction, the form linearTime reads back: 1899-12-29 06:00
    // gives -1.25.
    return dayNumber >= 0 ? dayNumber + fraction : dayNumber - fraction;
}

// Scans a strftime format for a conversion that prints a 24-hour hour (%H, %k, %R or %T), after
// optional flags, width and an E or O modifier; %% is skipped. Returns 1 at the first one found,
// else 0, also for null.
int TimeFormatUses24Hour(const char* timeFormat)
{
    if (!timeFormat)
        return 0;
    for (const char* p = timeFormat; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p == '_' || *p == '-' || *p == '0' || *p == '^' || *p == '#' || (*p >= '1' && *p <= '9'))
            ++p;
        if (*p == 'E' || *p == 'O')
            ++p;
        if (*p == 'H' || *p == 'k' || *p == 'R' || *p == 'T')
            return 1;
        // A format ending after % or a modifier stops here, since the loop's ++p would otherwise
        // step past the terminator.
        if (!*p)
            break;
    }
    return 0;
}

double CurrentTime()
{
    const auto env = environment();
    if (env->now)
        return env->now();
    const std::time_t t = std::time(nullptr);
    // Whole seconds: the local time of the second before is still right (an
    // import logs many lines a second, each reading the clock).
    thread_local std::time_t lastSecond = -1;
    thread_local double lastTime = 0.0;
    // The cache is per thread and keyed by the whole second from time(nullptr).
    if (t == lastSecond)
        return lastTime;
    std::tm local{};
    // A failed conversion returns 0.0, midnight of 1899-12-30, and leaves the cache as it was.
    if (!base::ToLocalTime(t, local))
        return 0.0;
    lastTime = MakeAutomationDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                  local.tm_sec);
    lastSecond = t;
    return lastTime;
}

int LocaleUses24Hour()
{
    const auto env = environment();
    if (env->locale24Hour)
        return env->locale24Hour();
    return TimeFormatUses24Hour(base::LocaleTimeFormat().c_str());
}

QString FormatTime(std::optional<double> time, std::optional<int> style, std::optional<int> type)
{
    const double value = time ? *time : CurrentTime();
    int s = style.value_or(0);
    // Styles outside 0 to 3 fall back to style 0.
    if (s < 0 || s > 3)
        s = 0;
    const int t = type.value_or(0);
    const char* const* row = kPictures[s];

    QString datePicture = QString::fromUtf8(row[0]);
    // Type 0 or any unlisted value gives date and time; 1 the date alone, trimmed; 2 month-day; 3
    // time alone; 4 hour-minute; 5 minute-second.
    if (t == 3 || t == 4 || t == 5)
        datePicture.clear();
    QString timePicture = QString::fromUtf8(row[1]);
    if (t == 1 || t == 2)
        timePicture.clear();
    if (t == 1)
        datePicture = datePicture.trimmed();
    if (t == 2)
        datePicture = QString::fromUtf8(row[2]);
    if (t == 4)
        timePicture = QString::fromUtf8(row[3]);
    if (t == 5)
        timePicture = QString::fromUtf8(row[4]);
    // With a 24-hour locale, hh becomes HH; the other fields keep their pictures.
    if (LocaleUses24Hour() == 1)
        timePicture.replace(QStringLiteral("hh"), QStringLiteral("HH"), Qt::CaseSensitive);
    return FormatByPictures(value, datePicture, timePicture);
}

QString FormatByPictures(double time, const QString& datePicture, const QString& timePicture,
                         std::optional<bool> force24Hour)
{
    const std::optional<CalendarFields> fields = ToCalendarFields(time);
    // Times outside the supported range give an empty string.
    if (!fields)
        return QString();
    QString text;
    if (pictureUsable(datePicture))
        text += formatDate(*fields, datePicture);
    if (pictureUsable(timePicture))
        text += formatTimeOfDay(*fields, timePicture, force24Hour.value_or(false));
    return text;
}

QString DateTimeToText(double time)
{
    const double instant = linearTime(time);
    // The test uses the linear instant, but the value put in is the boundary day itself, so
    // out-of-range times print as 100-01-01 or 9999-12-31 at midnight.
    if (instant < kFirstDay)
        time = kFirstDay;
    else if (instant > kLastDay)
        time = kLastDay;
    const std::optional<CalendarFields> f = ToCalendarFields(time);
    if (!f)
        return QString();
    QString text = QString::number(f->year) + QStringLiteral("年") + QString::number(f->month) +
                   QStringLiteral("月") + QString::number(f->day) + QStringLiteral("日");
    const QString h = QString::number(f->hour) + QStringLiteral("时");
    const QString m = QString::number(f->minute) + QStringLiteral("分");
    // Trailing zero parts are dropped: noon prints 12时 after the date, 12:00:05 prints 12时0分5秒,
    // and midnight prints the date alone.
    if (f->second != 0)
        text += h + m + QString::number(f->second) + QStringLiteral("秒");
    else if (f->minute != 0)
        text += h + m;
    else if (f->hour != 0)
        text += h;
    return text;
}

}  // namespace vornicle
