#include "cli_session.h"

#include "core/data_directory.h"
#include "personnel/personnel_page.h"

#include <cstdio>

namespace vornicle {

MessageAnswer CliOperator::showMessage(const QString& text, MessageButtons buttons)
{
    messages << text;
    if (AsksYesNo(buttons))
        return MessageAnswer::Yes;
    if (holdMessages)
        held << text;
    else
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return MessageAnswer::Ok;
}

void CliOperator::releaseHeld()
{
    holdMessages = false;
    for (const QString& text : held)
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    held.clear();
}

void CliOperator::reportLogFailure(const QString& text)
{
    if (!logFailureReported_.exchange(true))
        std::fprintf(stderr, "vornicle-cli: %s\n", text.toUtf8().constData());
}

std::optional<FileDialogAnswer> CliOperator::chooseFile(const FileDialogRequest&)
{
    return std::nullopt;
}

void CliOperator::setCaption(const QString&) {}

void CliOperator::setExportProgress(int) {}

CliSession::CliSession(const QString& dataDirectory, WithoutSnapshot withoutSnapshot) : Session(dataDirectory, ui)
{
    workspace.mainWindowCreated = [this] { MainWindowCreated(workspace); };
    // Batch work never changes stored data without a way back unless told.
    workspace.withoutSnapshot = withoutSnapshot;
    log.SetFileFailureHandler([&operatorInterface = ui](const QString& text) { operatorInterface.reportLogFailure(text); });
}

bool CliSession::connect()
{
    if (store.Connect(workspace.databasePath.toStdString(), {}) != 1) {
        // The path once: some texts name it already.
        const QString text = ConnectFailureText(workspace);
        const QString shown = ShownDatabase(workspace);
        std::fprintf(stderr, "%s\n",
                     (text.contains(shown) ? text : text + QLatin1Char(' ') + shown)
                         .toUtf8()
                         .constData());
        return false;
    }
    store.BindConnection();
    return true;
}

}  // namespace vornicle
