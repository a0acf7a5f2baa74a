#include "cli_session.h"

#include "core/data_directory.h"
#include "personnel/personnel_page.h"

#include <cstdio>

namespace vornicle {

namespace {

// What ConnectFailureText says of a missing database.
const QString kNoDatabase = QStringLiteral("没有数据库！");

}  // namespace

QString CliLine(const QString& text)
{
    static const QString colon = QStringLiteral("：");
    QString line = text;
    // The log's lines say the same on one line: "<failure>：<path>，原因：<reason>".
    for (const QString& because : {QStringLiteral("\n原因："), QStringLiteral("，原因：")}) {
        const qsizetype reasonAt = line.indexOf(because);
        const qsizetype pathAt = line.indexOf(colon);
        if (reasonAt > 0 && pathAt > 0 && pathAt < reasonAt) {
            line = line.left(pathAt) + QStringLiteral("（") + line.mid(reasonAt + because.size())
                   + QStringLiteral("）") + line.mid(pathAt, reasonAt - pathAt);
            break;
        }
    }
    // Any other line break: a note in brackets follows as it is, anything
    // else after "；".
    for (qsizetype at; (at = line.indexOf(QLatin1Char('\n'))) >= 0;)
        line.replace(at, 1, line.mid(at + 1).startsWith(QStringLiteral("（")) ? QString() : QStringLiteral("；"));
    return QStringLiteral("vornicle-cli: ") + line;
}

void PrintCliLine(const QString& text)
{
    std::fprintf(stderr, "%s\n", CliLine(text).toUtf8().constData());
}

MessageAnswer CliOperator::showMessage(const QString& text, MessageButtons buttons)
{
    messages << text;
    if (AsksYesNo(buttons))
        return MessageAnswer::Yes;
    // A database gone while the command ran is named as a missing one is
    // at the start.
    const QString& shown = text == kNoDatabase && !missingDatabaseLine.isEmpty() ? missingDatabaseLine : text;
    if (holdMessages)
        held << shown;
    else
        PrintCliLine(shown);
    return MessageAnswer::Ok;
}

void CliOperator::releaseHeld()
{
    holdMessages = false;
    for (const QString& text : held)
        PrintCliLine(text);
    held.clear();
}

void CliOperator::reportLogFailure(const QString& text)
{
    if (!logFailureReported_.exchange(true))
        PrintCliLine(text);
}

std::optional<FileDialogAnswer> CliOperator::chooseFile(const FileDialogRequest&)
{
    return std::nullopt;
}

void CliOperator::setCaption(const QString&) {}

void CliOperator::setExportProgress(int) {}

QString CliSession::initCommand = QStringLiteral("vornicle-cli init");

CliSession::CliSession(const QString& dataDirectory, WithoutSnapshot withoutSnapshot) : Session(dataDirectory, ui)
{
    ui.missingDatabaseLine =
        kNoDatabase + QStringLiteral("请先运行 %1 创建：%2").arg(initCommand, ShownDatabase(workspace));
    workspace.mainWindowCreated = [this] { MainWindowCreated(workspace); };
    // Batch work never changes stored data without a way back unless told.
    workspace.withoutSnapshot = withoutSnapshot;
    log.SetFileFailureHandler([&operatorInterface = ui](const QString& text) { operatorInterface.reportLogFailure(text); });
}

bool CliSession::connect()
{
    if (store.Connect(workspace.databasePath.toStdString(), {}) != 1) {
        // The database once, last: some texts name it already.
        const QString text = ConnectFailureText(workspace);
        const QString shown = ShownDatabase(workspace);
        if (store.LastFailure().kind == StoreErrorKind::Missing)
            PrintCliLine(ui.missingDatabaseLine);
        else
            PrintCliLine(text.contains(shown) ? text : text + QStringLiteral("：") + shown);
        return false;
    }
    store.BindConnection();
    return true;
}

}  // namespace vornicle
