// Start-up: the application object, the global stopwatch (released at exit),
// the main window with its created handler, the event loop, exit code 0.
#include "core/data_directory.h"
#include "log/stopwatch.h"
#include "shell/main_window.h"
#include "core/session.h"
#include "shell/window_font.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

namespace {

// For screenshots of the running window: VORNICLE_SCREENSHOT=prefix shows the
// whole consumption table (as picking "查全部" would), saves what the screen
// shows of the window as prefix-0.png (page 0) and prefix-1.png (page 1),
// and quits.
void scheduleScreenshots(vornicle::MainWindow& window)
{
    const QString prefix = qEnvironmentVariable("VORNICLE_SCREENSHOT");
    if (prefix.isEmpty())
        return;
    auto shoot = [&window](const QString& file) {
        QScreen* screen = window.screen();
        const QPixmap shot = screen ? screen->grabWindow(0).copy(window.frameGeometry()) : window.grab();
        shot.save(file);
    };
    QTimer::singleShot(500, &window, [&window] { emit window.组合框1->activated(0); });
    QTimer::singleShot(1500, &window, [&window, prefix, shoot] {
        shoot(prefix + QStringLiteral("-0.png"));
        window.选择夹1->setCurrentIndex(1);
        QTimer::singleShot(500, &window, [&window, prefix, shoot] {
            shoot(prefix + QStringLiteral("-1.png"));
            window.close();
        });
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTranslator qtbase;
    if (qtbase.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtbase);
    vornicle::UseWindowFont();

    // The global stopwatch is created here; its release is registered as the
    // one exit routine (a function-local static is destroyed at exit).
    vornicle::GlobalStopwatch();

    vornicle::MainWindow window(vornicle::ResolveDataDirectory());
    window.raiseCreated();
    window.show();
    scheduleScreenshots(window);
    app.exec();
    return 0;
}
