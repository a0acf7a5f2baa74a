#pragma once
// The tests' PostgreSQL server. ctest starts a private server (tests/support/
// pg_server) for the test binaries that ask for it with
// vornicle_uses_postgres(TARGET) in CMake, and gives them its URL in
// VORNICLE_TEST_POSTGRES: the maintenance database "postgres" as the
// superuser. Each test works in a fresh database of its own.
//
//     TEST(Something, OnPostgres) {
//         VORNICLE_TEST_POSTGRES_URL_OR_SKIP(admin);
//         std::string error;
//         const std::string url = FreshPostgresDatabase(admin, &error);
//         ASSERT_FALSE(url.empty()) << error;
//         ...
//     }
//
// or derive the fixture FreshPostgresTest, which does the same around each test.
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vornicle::test {

inline constexpr const char* kTestPostgresVariable = "VORNICLE_TEST_POSTGRES";

// Why a test that needs the server is skipped.
inline constexpr const char* kNoTestPostgres =
    "no PostgreSQL server for the tests: this build found no server programs (initdb, pg_ctl, postgres) "
    "or no libpq; scripts/setup installs them";

// Why such a test fails when this build has a server but the test was not
// given its URL.
inline constexpr const char* kTestPostgresNotPassed =
    "VORNICLE_TEST_POSTGRES is not set, though this build starts a PostgreSQL server for the tests: run the "
    "test through ctest, and give its target vornicle_uses_postgres(TARGET) in CMake";

// The server's URL from VORNICLE_TEST_POSTGRES; none when it is unset or empty.
std::optional<std::string> TestPostgresUrl();

// Whether this build starts a server for the tests (its programs and libpq
// were found when it was configured).
bool TestPostgresConfigured();

// Creates a new, empty database with a name no other test uses (from
// template0, encoding UTF8, collation and character type C) on the server of
// adminUrl, and returns its URL: adminUrl's connection with the new database
// in place of its own. On failure returns "" and sets *error (when given).
std::string FreshPostgresDatabase(const std::string& adminUrl, std::string* error);

// Drops the database that url names on the server of adminUrl, closing any
// connection to it. The server's removal at the end of the run drops the rest.
bool DropPostgresDatabase(const std::string& adminUrl, const std::string& url, std::string* error);

// The database named by a connection URL or key=value string; "" when it
// names none or does not parse.
std::string PostgresDatabaseName(const std::string& url);

// The first column of the first row of sql run on url, as text; none (and
// *error set) when the connection or the statement fails or gives no row or
// NULL.
std::optional<std::string> PostgresQueryValue(const std::string& url, const std::string& sql,
                                              std::string* error);

// A fixture: url names a fresh database of the test's own, dropped after it;
// the test is skipped when the build has no server.
class FreshPostgresTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string adminUrl;
    std::string url;
};

}  // namespace vornicle::test

// In a test body: declares std::string NAME holding the server's URL, or ends
// the test: skipped when the build has no server, failed when it has one but
// the test was not given it.
#define VORNICLE_TEST_POSTGRES_URL_OR_SKIP(NAME)                                 \
    std::string NAME;                                                            \
    if (auto vornicle_found_url_ = ::vornicle::test::TestPostgresUrl())          \
        NAME = *vornicle_found_url_;                                             \
    else if (::vornicle::test::TestPostgresConfigured())                         \
        FAIL() << ::vornicle::test::kTestPostgresNotPassed;                      \
    else                                                                         \
        GTEST_SKIP() << ::vornicle::test::kNoTestPostgres
