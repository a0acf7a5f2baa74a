// A second process writing the day's log, for the log tests:
//   log_writer_child DIR NAME COUNT EVERY
// writes the messages "NAME-0" .. "NAME-<COUNT-1>" into DIR's log on 13 March
// 2020, flushing after every EVERY lines, and ends. COUNT 0: writes and
// flushes line after line until killed.
#include "log/activity_log.h"
#include "log/time_text.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace vornicle;
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const long count = std::atol(argv[3]);
    const long every = std::max(1L, std::atol(argv[4]));
    const double now = MakeAutomationDate(2020, 3, 13, 9, 5, 7);
    SetTimeEnvironment(TimeEnvironment{[now] { return now; }, [] { return 1; }});

    ActivityLog log(dir);
    log.SetMinimumFlushInterval(0);
    for (long i = 0; count == 0 || i < count; ++i) {
        log.WriteLog(QStringLiteral("%1-%2").arg(name).arg(i));
        if ((i + 1) % every == 0)
            log.Flush();
    }
    return 0;
}
