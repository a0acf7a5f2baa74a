#pragma once
// What one run of vornicle-cli works on: the same store, lists and log as
// the window, with an operator interface that never prompts.
#include "core/operator_interface.h"
#include "core/session.h"

#include <QString>
#include <QStringList>
#include <atomic>

namespace vornicle {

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

    // Connects and binds as the window does at start (without refreshing the
    // register). False, with the reason on standard error, when there is no
    // database.
    bool connect();
};

}  // namespace vornicle
