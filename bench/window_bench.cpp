// The window holding a month: opens the main window on a data directory whose
// CBC.db holds the consumption month, refreshes the consumption list from the
// table (as "验证重复" and "校验核对" end), scrolls through it, and prints the
// times and the resident memory.
//
// usage: bench_window_bench DATA-DIRECTORY   (run with QT_QPA_PLATFORM=offscreen)
#include "consumption/consumption_page.h"
#include "lists/report_list.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"
#include "core/session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <cstring>

namespace {

long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window_bench DATA-DIRECTORY [--screenshots PREFIX]\n");
        return 2;
    }
    vornicle::MainWindow window(QString::fromLocal8Bit(argv[1]));
    // Every message is answered at once (the bench shows no dialog).
    struct Answering : vornicle::Dialogs {
        vornicle::MessageAnswer message(const QString&, vornicle::MessageButtons) override
        {
            return vornicle::MessageAnswer::Ok;
        }
    };
    window.setDialogs(std::make_unique<Answering>());
    window.raiseCreated();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was not shown\n");

    QElapsedTimer t;
    t.start();
    window.runExclusive([&] { vornicle::RefreshConsumptionList(window.state().workspace); });
    const double refresh = t.elapsed() / 1000.0;
    QCoreApplication::processEvents();

    // Scroll: jump to the end, page through the middle, back to the top.
    QScrollBar* bar = window.超级列表框1->verticalScrollBar();
    t.restart();
    const int steps = 200;
    double worst = 0;
    for (int i = 0; i <= steps; ++i) {
        QElapsedTimer one;
        one.start();
        bar->setValue(static_cast<int>(static_cast<qint64>(bar->maximum()) * ((i * 7919) % (steps + 1)) / steps));
        window.超级列表框1->viewport()->repaint();
        worst = std::max(worst, one.elapsed() / 1000.0);
    }
    const double scroll = t.elapsed() / 1000.0;
    if (argc > 3 && QString::fromLatin1(argv[2]) == QLatin1String("--screenshots")) {
        // What the screen shows of the window holding the month, both pages
        // (run under Xvfb with QT_QPA_PLATFORM=xcb to see the real fonts).
        bar->setValue(0);
        auto shoot = [&window](const QString& file) {
            QCoreApplication::processEvents();
            QScreen* screen = window.screen();
            const QPixmap shot = screen ? screen->grabWindow(0).copy(window.frameGeometry()) : window.grab();
            shot.save(file);
        };
        const QString prefix = QString::fromLocal8Bit(argv[3]);
        shoot(prefix + QStringLiteral("-0.png"));
        window.选择夹1->setCurrentIndex(1);
        shoot(prefix + QStringLiteral("-1.png"));
    }
    std::printf("rows %lld  refresh %.2f s  scroll %d jumps %.3f s (worst %.4f s)  resident %ld MB  peak %ld MB\n",
                static_cast<long long>(window.state().consumptionList.rowCount()), refresh, steps + 1, scroll, worst,
                statusKb("VmRSS:") / 1024, statusKb("VmHWM:") / 1024);
    return 0;
}
