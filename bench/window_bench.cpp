// The window holding a month: opens the main window on a data directory whose
// CBC.db holds the consumption month, refreshes the consumption list from the
// table (as "验证重复" and "校验核对" end), scrolls through it, and prints the
// times and the resident memory.
//
// With --handlers it works the month as the operator does instead: after the
// refresh it clicks "验证重复" (按钮_重复), then "校验核对" (按钮_校验编号) three
// times, the match dialog answered with each choice in turn (number, name,
// name and department) and its "校验数据" clicked, as the window tests work it.
// Each click is timed to the list refilled and painted; one line per click
// with the log's last line (the counts), then the resident memory with the
// month loaded and the peak (VmHWM).
//
// usage: bench_window_bench DATA-DIRECTORY [--screenshots PREFIX | --handlers]
//        (run with QT_QPA_PLATFORM=offscreen)
#include "base/platform.h"
#include "consumption/consumption_page.h"
#include "lists/report_list.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"
#include "shell/match_dialog.h"
#include "core/session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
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

// Every message is answered at once: Yes to a question (the work goes on),
// Ok otherwise. The match dialog is worked as the operator does: the chosen
// button checked, "校验数据" clicked.
struct Answering : vornicle::Dialogs {
    vornicle::MessageAnswer message(const QString&, vornicle::MessageButtons buttons) override
    {
        return vornicle::AsksYesNo(buttons) ? vornicle::MessageAnswer::Yes : vornicle::MessageAnswer::Ok;
    }
    int run(QDialog& dialog) override
    {
        auto* match = qobject_cast<vornicle::MatchDialog*>(&dialog);
        if (!match)
            return QDialog::Rejected;
        QRadioButton* const choices[] = {match->单选框1, match->单选框2, match->单选框3};
        choices[matchChoice - 1]->setChecked(true);
        match->按钮3->click();
        return match->result();
    }
    int matchChoice = 1;
};

// What the operator may wait for one click, and the window's peak memory.
constexpr double kClickTarget = 1.5;
constexpr long kPeakTargetMb = 300;

QString lastLogLine(vornicle::MainWindow& window)
{
    const QAbstractItemModel* log = window.列表框1->model();
    return log && log->rowCount() > 0 ? log->index(log->rowCount() - 1, 0).data().toString() : QString();
}

// Clicks button and waits for the list refilled and painted; prints one line.
void timedClick(vornicle::MainWindow& window, QPushButton* button, const char* name)
{
    QElapsedTimer t;
    t.start();
    button->click();
    QCoreApplication::processEvents();
    window.超级列表框1->viewport()->repaint();
    const double seconds = t.elapsed() / 1000.0;
    std::printf("%s %6.2f s  target <= %.1f s: %s  rows %lld  resident %ld MB  (%s)\n", name, seconds,
                kClickTarget, seconds <= kClickTarget ? "met" : "missed",
                static_cast<long long>(window.state().consumptionList.rowCount()), statusKb("VmRSS:") / 1024,
                lastLogLine(window).toUtf8().constData());
    std::fflush(stdout);
}

int runHandlers(vornicle::MainWindow& window, Answering& dialogs, double refresh)
{
    const long loaded = statusKb("VmRSS:") / 1024;
    std::printf("rows %lld  refresh %.2f s  resident %ld MB with the month loaded\n",
                static_cast<long long>(window.state().consumptionList.rowCount()), refresh, loaded);
    timedClick(window, window.按钮_重复, "验证重复          ");
    const char* const names[] = {"校验核对 number   ", "校验核对 name     ", "校验核对 name-dept"};
    for (int choice = 1; choice <= 3; ++choice) {
        dialogs.matchChoice = choice;
        timedClick(window, window.按钮_校验编号, names[choice - 1]);
    }
    const long peak = statusKb("VmHWM:") / 1024;
    std::printf("resident %ld MB  peak %ld MB  target <= %ld MB: %s\n", statusKb("VmRSS:") / 1024, peak, kPeakTargetMb,
                peak <= kPeakTargetMb ? "met" : "missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    vornicle::base::AskForLargeHeapPages(argv);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window_bench DATA-DIRECTORY [--screenshots PREFIX | --handlers]\n");
        return 2;
    }
    const bool handlers = argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("--handlers");
    vornicle::MainWindow window(QString::fromLocal8Bit(argv[1]));
    auto answering = std::make_unique<Answering>();
    Answering& dialogs = *answering;
    window.setDialogs(std::move(answering));
    window.raiseCreated();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was not shown\n");

    QElapsedTimer t;
    t.start();
    window.runExclusive([&] { vornicle::RefreshConsumptionList(window.state().workspace); });
    const double refresh = t.elapsed() / 1000.0;
    QCoreApplication::processEvents();
    if (handlers)
        return runHandlers(window, dialogs, refresh);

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
