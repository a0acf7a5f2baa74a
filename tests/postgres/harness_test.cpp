// The tests' PostgreSQL server and the helper that gives each test a database
// of its own: the server ctest started is version 15 and answers as its
// superuser; fresh databases are UTF8 with collation C, empty, and apart from
// each other; failures are reported, not hidden.
#include "postgres_support.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdlib>
#include <set>

using namespace vornicle::test;

namespace {

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnvironment {
public:
    // The previous value is kept in an optional so an unset variable is told apart from an empty
    // one; a null value unsets the variable for the scope.
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Puts back the saved value, or unsets the variable if it was unset before.
    ~ScopedEnvironment()
    {
        if (old_)
            qputenv(name_, QByteArray::fromStdString(*old_));
        else
            qunsetenv(name_);
    }
    // Copying is deleted so the old value is put back exactly once.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object.
    const char* name_;
    std::optional<std::string> old_;
};

// A failed query records a test failure and yields <failed>, so the comparison that follows fails
// instead of the test reading an empty optional.
std::string Query(const std::string& url, const std::string& sql)
{
    std::string error;
    const auto value = PostgresQueryValue(url, sql, &error);
    EXPECT_TRUE(value.has_value()) << error;
    return value.value_or("<failed>");
}

// An empty value counts as unset; any other value is returned unchanged, in URL or key-value form.
TEST(TestPostgresUrl, ComesFromTheEnvironmentOnly)
{
    struct Case {
        const char* value;  // nullptr: unset
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"postgresql://vornicle@/postgres?host=/tmp/vpg.x&port=5432",
         "postgresql://vornicle@/postgres?host=/tmp/vpg.x&port=5432"},
        {"host=/tmp/s dbname=postgres", "host=/tmp/s dbname=postgres"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment env(kTestPostgresVariable, c.value);
        EXPECT_EQ(TestPostgresUrl(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

// The name comes from the path, percent-decoded, or from a dbname parameter; a string naming no
// database, or one that cannot be parsed, gives an empty name.
TEST(PostgresDatabaseName, IsReadFromUrlsAndKeyValueStrings)
{
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"postgresql://vornicle@/postgres?host=/tmp/vpg.x&port=5432", "postgres"},
        {"postgresql:///vornicle_test_1_2_ab?host=%2Ftmp%2Fs", "vornicle_test_1_2_ab"},
        {"postgres://u@/with%20space?host=/tmp/s", "with space"},
        {"postgresql://u@/?host=/tmp/s&dbname=fromquery", "fromquery"},
        {"host=/tmp/s dbname=kv port=5432", "kv"},
        {"postgresql://u@/?host=/tmp/s", ""},
        {"host=/tmp/s unknownkey=1", ""},
        {"postgresql://[::1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PostgresDatabaseName(c.url), c.name) << c.url;
}

// An unreachable server or an unreadable string yields no database URL and an error saying the
// connection failed; dropping reports a failure with a message.
TEST(FreshPostgresDatabase, ReportsAServerItCannotReach)
{
    struct Case {
        const char* adminUrl;
        const char* inError;  // a part of the error message
    };
    const Case cases[] = {
        {"postgresql://vornicle@/postgres?host=/nonexistent/vornicle-socket-dir&port=5432", "cannot connect"},
        {"postgresql://vornicle@/postgres?host=/tmp/vpg.x&port=notaport", "cannot connect"},
        {"this is no connection string", "cannot connect"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(FreshPostgresDatabase(c.adminUrl, &error), "") << c.adminUrl;
        EXPECT_NE(error.find(c.inError), std::string::npos) << c.adminUrl << ": " << error;
        error.clear();
        EXPECT_FALSE(DropPostgresDatabase(c.adminUrl, "postgresql://u@/somedb?host=/tmp/s", &error)) << c.adminUrl;
        EXPECT_FALSE(error.empty()) << c.adminUrl;
    }
}

// The server is checked through the admin URL: version, superuser role, database, encoding and a
// socket-only setup.
TEST(PostgresServer, IsVersion15AndAnswersAsItsSuperuser)
{
    VORNICLE_TEST_POSTGRES_URL_OR_SKIP(admin);
    struct Case {
        const char* sql;
        const char* expected;
    };
    const Case cases[] = {
        {"SELECT current_setting('server_version_num')::int / 10000", "15"},
        {"SELECT rolsuper FROM pg_roles WHERE rolname = current_user", "t"},
        {"SELECT current_database()", "postgres"},
        {"SELECT current_setting('server_encoding')", "UTF8"},
        // The socket only: no TCP port is open.
        {"SELECT current_setting('listen_addresses')", ""},
        {"SELECT inet_server_addr() IS NULL", "t"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Query(admin, c.sql), c.expected) << c.sql;
}

// Two fresh databases must differ, be UTF8 with collation and character type C, hold nothing, not
// see each other, and vanish when dropped.
TEST(FreshPostgresDatabase, GivesDistinctEmptyUtf8Databases)
{
    VORNICLE_TEST_POSTGRES_URL_OR_SKIP(admin);
    std::string error;
    std::vector<std::string> urls;
    for (int i = 0; i < 2; ++i) {
        urls.push_back(FreshPostgresDatabase(admin, &error));
        ASSERT_FALSE(urls.back().empty()) << error;
    }
    // Distinct URLs; the name set below shows the names differ too.
    ASSERT_NE(urls[0], urls[1]);

    struct Case {
        const char* sql;
        const char* expected;
    };
    const Case cases[] = {
        {"SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()", "UTF8"},
        {"SELECT datcollate FROM pg_database WHERE datname = current_database()", "C"},
        {"SELECT datctype FROM pg_database WHERE datname = current_database()", "C"},
        // Empty: no relation, schema (but public) or function of anyone's.
        {"SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
         "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg_toast%'",
         "0"},
        {"SELECT count(*) FROM pg_namespace WHERE nspname NOT LIKE 'pg_%' "
         "AND nspname NOT IN ('information_schema', 'public')",
         "0"},
        {"SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
         "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')",
         "0"},
    };
    // Two entries in the set at the end prove the two databases have different names.
    std::set<std::string> names;
    for (const std::string& url : urls) {
        const std::string name = PostgresDatabaseName(url);
        EXPECT_FALSE(name.empty()) << url;
        // A fresh database is never the admin database.
        EXPECT_NE(name, PostgresDatabaseName(admin)) << url;
        names.insert(name);
        // The URL reaches the database it names.
        EXPECT_EQ(Query(url, "SELECT current_database()"), name);
        for (const Case& c : cases)
            EXPECT_EQ(Query(url, c.sql), c.expected) << url << ": " << c.sql;
    }
    EXPECT_EQ(names.size(), 2u);

    // Apart: what one of them holds, the other does not.
    ASSERT_TRUE(PostgresQueryValue(urls[0], "CREATE TABLE only_here (t text); SELECT 1", &error)) << error;
    const std::string holds = "SELECT count(*) FROM pg_class WHERE relname = 'only_here'";
    // The table exists in the first database only.
    EXPECT_EQ(Query(urls[0], holds), "1");
    EXPECT_EQ(Query(urls[1], holds), "0");

    // Dropped, they are gone from the server.
    for (const std::string& url : urls) {
        ASSERT_TRUE(DropPostgresDatabase(admin, url, &error)) << error;
        // After the drop no database of that name is left on the server.
        EXPECT_EQ(Query(admin, "SELECT count(*) FROM pg_database WHERE datname = '" + PostgresDatabaseName(url) + "'"),
                  "0");
    }
}

// Gives the fixture a name of its own for TEST_F.
class FreshPostgresFixtureTest : public FreshPostgresTest {};

// The fixture hands the test a URL of its own database, which exists on the server while the test
// runs and is not the admin one.
TEST_F(FreshPostgresFixtureTest, GivesEachTestItsOwnDatabase)
{
    ASSERT_FALSE(url.empty());
    const std::string name = PostgresDatabaseName(url);
    EXPECT_NE(name, PostgresDatabaseName(adminUrl));
    EXPECT_EQ(Query(url, "SELECT current_database()"), name);
    EXPECT_EQ(Query(adminUrl, "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "1");
}

}  // namespace
