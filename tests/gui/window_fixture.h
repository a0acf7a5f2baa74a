#pragma once
#include "core/data_directory.h"
// A main window on a temporary data directory, with its dialogs answered
// from a script: what the operator would answer and which file they pick.
#include "core/operator_interface.h"
#include "log/activity_log.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"
#include "core/session.h"
#include "store/record_store.h"
#include "test_support.h"

#include <QDialog>
#include <QDir>
#include <functional>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <memory>
#include <optional>
#include <vector>

namespace vornicle::test {

// The window's dialogs answered by functions; a modal dialog runs as usual
// unless onRun is set (it then works the dialog and gives its result).
// A workbook of numbers, big enough to still be reading when a test presses
// Esc on the progress window.
inline QString bigWorkbook(const QString& dir, int rows)
{
    const QString path = QDir(dir).filePath("big.xlsx");
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.toUtf8().constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(wb, nullptr);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 7; ++c)
            worksheet_write_number(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), r * 10 + c, nullptr);
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    return path;
}

struct ScriptedDialogs : Dialogs {
    MessageAnswer message(const QString& text, MessageButtons buttons) override { return onMessage(text, buttons); }
    std::optional<FileDialogAnswer> file(const FileDialogRequest& request, const QString&) override
    {
        return onFile(request);
    }
    int run(QDialog& dialog) override { return onRun ? onRun(dialog) : Dialogs::run(dialog); }

    std::function<MessageAnswer(const QString&, MessageButtons)> onMessage;
    std::function<std::optional<FileDialogAnswer>(const FileDialogRequest&)> onFile;
    std::function<int(QDialog&)> onRun;
};

struct TestWindow {
    // withDatabase: CBC.db is created first; created: the created handler runs.
    explicit TestWindow(bool withDatabase, bool created = true, QString dataDirectory = {})
        : dir(dataDirectory.isEmpty() ? makeTempDir() : dataDirectory)
    {
        if (withDatabase) {
            EXPECT_TRUE(CreateDatabaseIfMissing(DatabasePathIn(dir).toUtf8().toStdString()));
        }
        window = std::make_unique<MainWindow>(dir);
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        dialogs->onMessage = [this](const QString& text, MessageButtons kind) {
            messages << text;
            buttons.push_back(kind);
            return answer;
        };
        dialogs->onFile = [this](const FileDialogRequest& request) {
            requests.push_back(request);
            return file;
        };
        window->setDialogs(std::move(scripted));
        if (created)
            window->raiseCreated();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The messages of the log list, without their time stamps.
    QStringList logged() const
    {
        QStringList out;
        for (const QString& line : window->state().log.ListModel()->lines())
            out << line.mid(line.indexOf(QLatin1Char(':'), 17) + 1);
        return out;
    }
    QString lastLog() const { return logged().last(); }

    template <typename T>
    T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }

    void click(const char* name)
    {
        auto* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QString dir;
    std::unique_ptr<MainWindow> window;
    QStringList messages;                      // message boxes shown
    std::vector<MessageButtons> buttons;       // and their buttons
    MessageAnswer answer = MessageAnswer::Yes;  // the answer to a Yes/No box
    std::optional<FileDialogAnswer> file;      // the file dialogs' answer (none: cancel)
    std::vector<FileDialogRequest> requests;   // the file dialogs asked for
    ScriptedDialogs* dialogs = nullptr;        // owned by the window
};

}  // namespace vornicle::test
