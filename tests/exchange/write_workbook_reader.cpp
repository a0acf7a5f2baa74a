/*
 * Runs the Python reader script on a written file and hands its findings to a test. ReadWithPython
 * starts the interpreter and waits for it, then sorts the outcome into one of three results. It is
 * a skip when there is no interpreter or the exit code is 3. It is a recorded test failure on a
 * timeout, a crash, a nonzero exit or output that is not a JSON object. Otherwise it returns the
 * parsed object. RowsOf then turns that object's "rows" into a grid of strings.
 */
#include "write_workbook_reader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace vornicle::test {

namespace {

// Debian's own interpreter first: it is the one with python3-openpyxl and python3-xlrd.
QString pythonProgram()
{
    // Falls back to a PATH search; if that also finds nothing, the empty result is what
    // ReadWithPython treats as a missing interpreter.
    if (QFile::exists("/usr/bin/python3"))
        return "/usr/bin/python3";
    return QStandardPaths::findExecutable("python3");
}

}  // namespace

// skipReason must be non-null and is written only on the two skip paths, so callers pass an empty
// string and read "nullopt with empty reason" as a failure already recorded.
std::optional<QJsonObject> ReadWithPython(const QStringList& arguments, QString* skipReason)
{
    const QString python = pythonProgram();
    if (python.isEmpty()) {
        *skipReason = "python3 is not installed";
        return std::nullopt;
    }
    QProcess process;
    // The script path comes from the compile-time source directory, so it is found whatever the
    // working directory; the caller's arguments follow it.
    process.start(python, QStringList{QString(VORNICLE_SOURCE_DIR) + "/tests/exchange/write_read_workbook.py"} +
                              arguments);
    // A reader that hangs for two minutes, or cannot be started, is a failure rather than a skip.
    if (!process.waitForFinished(120000)) {
        ADD_FAILURE() << "the reader did not finish";
        return std::nullopt;
    }
    // Checked before the general exit check, so exit code 3 alone becomes a skip and not a
    // failure.
    if (process.exitCode() == 3) {
        *skipReason = "the python reader module is not installed";
        return std::nullopt;
    }
    // exitStatus catches a crash, after which the exit code says nothing.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "the reader failed: " << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(process.readAllStandardOutput(), &parseError);
    // A parse error or a top-level array both end up here.
    if (!doc.isObject()) {
        ADD_FAILURE() << "the reader printed no JSON object: " << parseError.errorString().toStdString();
        return std::nullopt;
    }
    return doc.object();
}

Grid RowsOf(const QJsonObject& json)
{
    Grid grid;
    // A missing "rows" gives an empty grid, and a non-string cell becomes an empty string.
    for (const QJsonValue& row : json["rows"].toArray()) {
        grid.emplace_back();
        for (const QJsonValue& cell : row.toArray())
            grid.back().push_back(cell.toString().toStdString());
    }
    return grid;
}

}  // namespace vornicle::test
