// Start-up: the application object, the global stopwatch (released at exit),
// the main window with its created handler, the event loop, exit code 0.
//
// "--init" (the Windows Start menu entry's argument): first runs
// `vornicle-cli init` beside this program, so that the database exists, as
// the Linux menu entry runs it before the window. The window itself never
// creates the database.
#include "base/platform.h"
#include "core/data_directory.h"
#include "log/stopwatch.h"
#include "shell/main_window.h"
#include "shell/window_font.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QTranslator>

namespace {

void RunCliInit()
{
    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedChannels);
    cli.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vornicle-cli")),
              {QStringLiteral("init")});
    // Its failure is the window's to show: it opens without the database.
    cli.waitForFinished(60000);
}

}  // namespace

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
    if (QCoreApplication::arguments().contains(QStringLiteral("--init")))
        RunCliInit();

    // The global stopwatch is created here; its release is registered as the
    // one exit routine (a function-local static is destroyed at exit).
    vornicle::GlobalStopwatch();

    vornicle::MainWindow window(vornicle::ResolveDataDirectory());
    window.raiseCreated();
    window.show();
    app.exec();
    return 0;
}
