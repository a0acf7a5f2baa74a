// Start-up: the application object, the global stopwatch (released at exit),
// the main window with its created handler, the event loop, exit code 0.
#include "base/platform.h"
#include "core/data_directory.h"
#include "log/stopwatch.h"
#include "shell/main_window.h"
#include "shell/window_font.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char** argv)
{
    vornicle::base::AskForLargeHeapPages(argv);
    QApplication app(argc, argv);
    // Qt's own dialogs speak Chinese and show Chinese dates whatever the
    // system's locale is.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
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
    app.exec();
    return 0;
}
