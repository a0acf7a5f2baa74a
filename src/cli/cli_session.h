#pragma once
// What one run of vornicle-cli works on: the same store, lists and log as
// the window, with an operator interface that never prompts.
#include "core/operator_interface.h"
#include "core/session.h"

#include <QString>
#include <QStringList>
#include <atomic>

namespace vornicle {

// Everything vornicle-cli says on standard error has one form: one line,
// "vornicle-cli: " first, then the reason, then (after "：") the path or
// detail. A message the window shows on two lines, "<failure>：<path>" and
// "原因：<reason>" (or the log on one, "<failure>：<path>，原因：<reason>"),
// reads "<failure>（<reason>）：<path>".
QString CliLine(const QString& text);
void PrintCliLine(const QString& text);

// Message boxes go to standard error; a Yes/No question is answered Yes.
class CliOperator : public OperatorInterface {
public:
    MessageAnswer showMessage(const QString& text, MessageButtons buttons) override;
    std::optional<FileDialogAnswer> chooseFile(const FileDialogRequest& request) override;
    void setCaption(const QString& caption) override;
    void setExportProgress(int position) override;

    // While set, messages are kept in `held` instead of printed (the
    // personnel import's "数据加载完成" is only true once the save worked).
    bool holdMessages = false;
    QStringList held;
    // Prints what was held and stops holding.
    void releaseHeld();

    // A log line that could not be written: the first reason goes to
    // standard error, later ones of the same command are left to the log
    // list (safe from any thread).
    void reportLogFailure(const QString& text);

    QStringList messages;

    // What a missing database is called here: the window's "没有数据库！",
    // how to make one, and where (set by the session).
    QString missingDatabaseLine;

private:
    std::atomic<bool> logFailureReported_{false};
};

// The operator, made before the session that refers to it (and destroyed
// after it, so that the log's last write can still report).
struct CliOperatorHolder {
    CliOperator ui;
};

class CliSession : public CliOperatorHolder, public Session {
public:
    explicit CliSession(const QString& dataDirectory, WithoutSnapshot withoutSnapshot = WithoutSnapshot::Refuse);

    // The command that makes the database this run looks for, as the user
    // would type it: "vornicle-cli [--home DIR] [--database URL] init", with
    // the options this run was given on its command line.
    static QString initCommand;

    // Connects and binds as the window does at start (without refreshing the
    // register). False, with the reason and the database on standard error,
    // when there is no database (and then how to make one).
    bool connect();
};

}  // namespace vornicle
