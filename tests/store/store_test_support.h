#pragma once
// Helpers of the record store tests: a fresh CBC.db per test and a second,
// independent connection to look at what was stored.
#include "store/record_store.h"
#include "both_stores.h"
#include "postgres_support.h"
#include "test_support.h"

#include <QProcess>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornicle::test {

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query, NULL shown as "<null>"; a failing query adds a test failure.
inline Rows QueryRows(const std::string& path, const std::string& sql)
{
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row.emplace_back(text ? text : "<null>");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The same on a server's database; SQLite's quote() is the server's
// quote_nullable().
inline Rows QueryServerRows(const std::string& url, std::string sql)
{
    for (size_t at = sql.find("quote("); at != std::string::npos; at = sql.find("quote(", at + 15))
        sql.replace(at, 6, "quote_nullable(");
    Rows rows;
    PGconn* conn = PQconnectdb(url.c_str());
    PGresult* result = nullptr;
    if (PQstatus(conn) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn);
    } else if (result = PQexec(conn, ("SET search_path = vornicle, public; " + sql).c_str());
               PQresultStatus(result) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
    } else {
        for (int r = 0; r < PQntuples(result); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < PQnfields(result); ++c)
                row.emplace_back(PQgetisnull(result, r, c) ? "<null>" : PQgetvalue(result, r, c));
            rows.push_back(std::move(row));
        }
    }
    PQclear(result);
    PQfinish(conn);
    return rows;
}

// Whether another program (the SQL shell, tests/support/sql_shell.cpp) gets through `sql` on the
// database at path at once, without waiting for a lock.
inline bool AnotherProgramRuns(const std::string& path, const std::string& sql)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral(VORNICLE_SQL_SHELL), {"-bail", "-cmd", ".timeout 0", QString::fromStdString(path), QString::fromStdString(sql)});
    return sqlite.waitForFinished(30000) && sqlite.exitStatus() == QProcess::NormalExit && sqlite.exitCode() == 0
           && sqlite.readAllStandardError().trimmed().isEmpty();
}

// Whether the record set is open: only a closed one has no record count.
inline bool RecordSetOpen(RecordStore& store)
{
    return store.RecordCount() >= 0;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = makeTempDir().toStdString() + "/CBC.db";
        std::string error;
        if (onServer) {
            VORNICLE_TEST_POSTGRES_URL_OR_SKIP(admin);
            path = FreshPostgresDatabase(admin, &error);
            ASSERT_FALSE(path.empty()) << error;
        }
        ASSERT_TRUE(CreateDatabaseIfMissing(path, &error)) << error;
        ASSERT_EQ(store.Connect(path), 1) << store.LastError();
        ASSERT_TRUE(store.BindConnection());
    }

    void Exec(const std::string& sql) { ASSERT_TRUE(store.Execute(sql)) << sql << ": " << store.LastError(); }

    // Appends consumption rows through the record set as the save does:
    // fields 1..11 from the given cells.
    void SaveConsumption(const std::vector<std::vector<std::string>>& rows)
    {
        ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName)) << store.LastError();
        store.MoveLast();
        for (const auto& row : rows) {
            ASSERT_TRUE(store.AddNew()) << store.LastError();
            for (size_t j = 0; j < row.size(); ++j)
                ASSERT_TRUE(store.WriteField(static_cast<int>(j) + 1, row[j])) << store.LastError();
        }
        ASSERT_TRUE(store.Update()) << store.LastError();
    }

    Rows Query(const std::string& sql) { return onServer ? QueryServerRows(path, sql) : QueryRows(path, sql); }

    // The database file, or (onServer) the server database's location.
    std::string path;
    RecordStore store;
    bool onServer = false;
};

// A suite whose tests run on CBC.db and on the server.
class StoresStoreTest : public StoreTest, public ::testing::WithParamInterface<StoreKind> {
protected:
    void SetUp() override
    {
        onServer = GetParam() == StoreKind::Server;
        StoreTest::SetUp();
    }
};

// A consumption row: date, time, number, name, department, amount, category,
// then the three match fields and the flag.
inline std::vector<std::string> Consumption(const std::string& empno, const std::string& empname,
                                            const std::string& deptname, const std::string& empno1 = "",
                                            const std::string& empname2 = "", const std::string& deptname2 = "",
                                            const std::string& cf = "")
{
    return {"2020/3/13", "09:05:07", empno, empname, deptname, "12.5", "午餐", empno1, empname2, deptname2, cf};
}

}  // namespace vornicle::test
