/*
 * Chooses where the program keeps its data: an explicit directory wins over VORNICLE_HOME, and the
 * installed marker only decides the last fallback. DatabasePathIn then lets VORNICLE_DATABASE
 * replace the file path entirely.
 */
#include "core/data_directory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vornicle {

bool RunsInstalled()
{
    // The marker path climbs out of the executable's directory with "..", and only a regular file
    // counts: a directory of that name does not.
    return QFileInfo(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kInstalledMarker)))
        .isFile();
}

QString ResolveDataDirectory(const QString& given)
{
    if (!given.isEmpty())
        return QDir(given).absolutePath();
    const QString env = qEnvironmentVariable("VORNICLE_HOME");
    if (!env.isEmpty())
        return QDir(env).absolutePath();
    if (RunsInstalled()) {
        // $XDG_DATA_HOME when set (and absolute), else ~/.local/share.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!data.isEmpty())
            return QDir(data).filePath(QStringLiteral("vornicle"));
    }
    // Also reached when an installed run gets an empty GenericDataLocation, so it then writes
    // beside the executable.
    return QCoreApplication::applicationDirPath();
}

QString DatabasePathIn(const QString& dataDirectory)
{
    const QString server = qEnvironmentVariable("VORNICLE_DATABASE");
    if (!server.isEmpty())
        return server;
    return QDir(dataDirectory).filePath(QStringLiteral("CBC.db"));
}

}  // namespace vornicle
