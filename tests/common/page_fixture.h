#pragma once
// A workspace on a fresh database in a temporary data directory, with an
// operator that answers from a script and records what it was shown. The
// database is CBC.db there, or (StoreKind::Server) a fresh database on the
// tests' PostgreSQL server: a suite derived from StoresPageTest runs each of
// its tests on both, INSTANTIATE_ON_BOTH_STORES(Suite) naming them.
#include "consumption/consumption_page.h"
#include "core/operator_interface.h"
#include "core/session.h"
#include "core/workspace.h"
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "personnel/personnel_page.h"
#include "store/record_store.h"
#include "both_stores.h"
#include "postgres_support.h"
#include "test_support.h"

#include <QDir>
#include <deque>
#include <gtest/gtest.h>

namespace vornicle::test {

class ScriptedOperator : public OperatorInterface {
public:
    MessageAnswer showMessage(const QString& text, MessageButtons buttons) override
    {
        messages << text;
        shownButtons.push_back(buttons);
        if (buttons == MessageButtons::Ok)
            return MessageAnswer::Ok;
        if (answers.empty())
            return MessageAnswer::No;
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<FileDialogAnswer> chooseFile(const FileDialogRequest& request) override
    {
        fileRequests.push_back(request);
        if (files.empty())
            return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }
    void setCaption(const QString& caption) override { captions << caption; }
    void setExportProgress(int position) override { progress.push_back(position); }

    QStringList messages;
    std::vector<MessageButtons> shownButtons;
    QStringList captions;
    std::vector<int> progress;
    std::deque<MessageAnswer> answers;
    std::deque<std::optional<FileDialogAnswer>> files;
    std::vector<FileDialogRequest> fileRequests;
};

class PageTest : public ::testing::Test {
protected:
    explicit PageTest(bool withDatabase = true, StoreKind kind = StoreKind::File)
        : dir(makeTempDir()),
          session(dir, ui),
          store(session.store),
          log(session.log),
          consumption(session.consumptionList),
          personnel(session.personnelList),
          ws(session.workspace),
          onServer(kind == StoreKind::Server)
    {
        if (onServer) {
            const auto admin = TestPostgresUrl();
            std::string error;
            const std::string url = admin ? FreshPostgresDatabase(*admin, &error) : std::string();
            if (url.empty()) {
                serverMissing = admin ? error : std::string(TestPostgresConfigured() ? kTestPostgresNotPassed : "");
                withDatabase = false;
            }
            ws.databasePath = QString::fromStdString(url);
        }
        if (withDatabase) {
            EXPECT_TRUE(CreateDatabaseIfMissing(ws.databasePath.toStdString()));
            EXPECT_EQ(store.Connect(ws.databasePath.toStdString()), 1);
            store.BindConnection();
        }
        ws.mainWindowCreated = [this] { MainWindowCreated(ws); };
    }

    // The messages of the log list, without their time stamps.
    QStringList logged() const
    {
        QStringList out;
        for (const QString& line : log.ListModel()->lines())
            out << line.mid(line.indexOf(QLatin1Char(':'), 17) + 1);
        return out;
    }

    void SetUp() override
    {
        if (onServer && ws.databasePath.isEmpty()) {
            if (serverMissing.empty())
                GTEST_SKIP() << kNoTestPostgres;
            FAIL() << serverMissing;
        }
    }

    void sql(const std::string& statement) { ASSERT_TRUE(store.Execute(statement)) << statement << store.LastError(); }

    // A rule of the database that refuses a row: `event` "INSERT" or
    // "UPDATE OF field" on `table`, when the condition on NEW holds. The
    // program opens no CBC.db that carries a trigger, so there an update is
    // refused by a trigger of the store's connection alone (gone at the next
    // reconnect, which no update handler makes), and an insert by a
    // constraint of the table, named "refused": the table made again with
    // the same fields and rows and the check added (it lasts; the saves
    // reconnect first).
    void refuseWhen(const std::string& event, const std::string& table, const std::string& condition)
    {
        if (!onServer && event.rfind("UPDATE", 0) == 0) {
            sql("CREATE TEMP TRIGGER refuse BEFORE " + event + " ON " + table + " WHEN " + condition
                + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
            return;
        }
        if (!onServer) {
            std::string create;
            ASSERT_TRUE(store.QueryValue("select sql from sqlite_master where type='table' and name=?", {table}, create));
            std::string check = condition;
            for (size_t at; (at = check.find("NEW.")) != std::string::npos;)
                check.erase(at, 4);
            create.insert(create.rfind(')'), ", CONSTRAINT refused CHECK (NOT (" + check + "))");
            sql("ALTER TABLE " + table + " RENAME TO refused_old");
            sql(create);
            sql("INSERT INTO " + table + " SELECT * FROM refused_old");
            sql("DROP TABLE refused_old");
            return;
        }
        sql("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN RAISE EXCEPTION 'refused'; END $$");
        sql("CREATE TRIGGER refuse BEFORE " + event + " ON " + table + " FOR EACH ROW WHEN (" + condition
            + ") EXECUTE FUNCTION refuse()");
    }

    // Rows of a list as vectors of texts.
    static std::vector<std::vector<std::string>> rows(const ReportList& list)
    {
        std::vector<std::vector<std::string>> out;
        for (int64_t r = 0; r < list.rowCount(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < list.columnCount(); ++c)
                row.emplace_back(list.cell(r, c));
            out.push_back(row);
        }
        return out;
    }

    QString dir;
    ScriptedOperator ui;
    Session session;
    RecordStore& store;
    ActivityLog& log;
    ReportList& consumption;
    ReportList& personnel;
    Workspace& ws;
    bool onServer;
    std::string serverMissing;
};

// A suite whose tests run on CBC.db and on the server.
class StoresPageTest : public PageTest, public ::testing::WithParamInterface<StoreKind> {
protected:
    explicit StoresPageTest(bool withDatabase = true) : PageTest(withDatabase, GetParam()) {}
};



}  // namespace vornicle::test
