/*
 * Talks to the tests' PostgreSQL server through libpq: each public function opens its own
 * connection from a URL, runs its statements and lets the connection close when its unique_ptr
 * leaves scope. A fresh database is named from the process id, a counter and a per-process random
 * salt, and its URL is rebuilt from the admin URL's parsed settings with the database swapped.
 * Creation tells a taken name (SQLSTATE 42P04), which retries with the next counter value, from
 * any other failure, which gives up. FreshPostgresTest pairs that creation in SetUp with a forced
 * drop in TearDown, which does nothing when SetUp left url empty.
 */
#include "postgres_support.h"

#include "test_system.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace vornicle::test {

namespace {

// Deleters for the unique_ptr aliases below, so connections and results are freed on every early
// return.
struct ConnectionCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
using Result = std::unique_ptr<PGresult, ResultClearer>;

// Strips the trailing newline and spaces that libpq messages end with, so the text reads on one
// line after an assertion; error may be null, and then the text is dropped.
void SetError(std::string* error, std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (error)
        *error = std::move(text);
}

// A connection to url; the URL's own settings win over the defaults given here.
Connection Connect(const std::string& url, std::string* error)
{
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "vornicle-tests", url.c_str(), nullptr};
    // Passing 1 as expand_dbname makes libpq read the dbname entry as a whole URL or key=value
    // string; as the last entry, its settings override the timeout and application name before it.
    Connection c(PQconnectdbParams(keys, values, 1));
    if (!c) {
        SetError(error, "libpq could not allocate a connection");
        return nullptr;
    }
    // A connection that failed is still an object here; returning nullptr lets Connection free it.
    if (PQstatus(c.get()) != CONNECTION_OK) {
        SetError(error, "cannot connect to " + url + ": " + PQerrorMessage(c.get()));
        return nullptr;
    }
    return c;
}

// Runs sql; the result when it succeeds.
Result Run(PGconn* c, const std::string& sql, std::string* error)
{
    Result r(PQexec(c, sql.c_str()));
    // A null result means libpq could not run the statement at all, so it counts as a fatal error.
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        SetError(error, sql + ": " + PQerrorMessage(c));
        return nullptr;
    }
    return r;
}

// Returns "00000" on success, otherwise the error's SQLSTATE, or "?" when there is no result or
// field; error is set on every failure, even one the caller then retries.
std::string SqlState(PGconn* c, const std::string& sql, std::string* error)
{
    Result r(PQexec(c, sql.c_str()));
    if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK)
        return "00000";
    SetError(error, sql + ": " + PQerrorMessage(c));
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "?";
}

std::string QuoteIdentifier(PGconn* c, const std::string& name)
{
    // Quotes the name as an identifier; on failure the empty result makes the statement built from
    // it fail.
    char* quoted = PQescapeIdentifier(c, name.c_str(), name.size());
    if (!quoted)
        return {};
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

// Percent-encodes all but the characters a URL carries as they are ("/" too:
// a socket directory reads better whole, and libpq takes it).
std::string UrlEncode(const std::string& text)
{
    std::string out;
    for (const unsigned char ch : text) {
        const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                           ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/';
        if (plain) {
            out += static_cast<char>(ch);
        } else {
            char hex[4];
            // A byte outside the plain set becomes "%" and two upper-case hex digits, for example
            // a space becomes "%20" and "@" becomes "%40"; the buffer holds those three characters
            // and the terminator.
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

struct Option {
    std::string key;
    std::string value;
};

// The settings that a URL or key=value string gives, in libpq's order.
std::optional<std::vector<Option>> ParseConnection(const std::string& url, std::string* error)
{
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &message);
    if (!options) {
        SetError(error, "not a connection string: " + url + (message ? std::string(": ") + message : ""));
        PQfreemem(message);
        return std::nullopt;
    }
    std::vector<Option> out;
    // The parsed array lists every keyword libpq knows, ending at a null keyword; only those the
    // string set carry a value and are kept.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val)
            out.push_back({o->keyword, o->val});
    }
    PQconninfoFree(options);
    return out;
}

// url with its database replaced by name, written as a URL.
std::optional<std::string> WithDatabase(const std::string& url, const std::string& name, std::string* error)
{
    const auto options = ParseConnection(url, error);
    if (!options)
        return std::nullopt;
    std::string user;
    std::string query;
    for (const Option& o : *options) {
        if (o.key == "dbname")
            continue;
        if (o.key == "user") {
            user = o.value;
            continue;
        }
        // Every setting but user and dbname, host included, goes into the query string, so the
        // authority part holds at most the user and a socket directory needs no bracketing.
        query += (query.empty() ? "?" : "&") + UrlEncode(o.key) + "=" + UrlEncode(o.value);
    }
    std::string out = "postgresql://";
    if (!user.empty())
        out += UrlEncode(user) + "@";
    return out + "/" + UrlEncode(name) + query;
}

std::string UniqueName()
{
    // The atomic counter keeps names distinct between threads of one process; the salt, drawn
    // once, keeps them distinct between processes that reuse a process id, giving names like
    // vornicle_test_4242_3_1a2b3c4d.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    char name[64];
    std::snprintf(name, sizeof name, "vornicle_test_%ld_%u_%08x", test::TestProcessId(), ++counter, salt);
    return name;
}

}  // namespace

std::optional<std::string> TestPostgresUrl()
{
    const char* value = std::getenv(kTestPostgresVariable);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

bool TestPostgresConfigured()
{
#ifdef VORNICLE_TEST_POSTGRES_CONFIGURED
    return true;
#else
    return false;
#endif
}

// A string that does not parse and one without dbname both give "".
std::string PostgresDatabaseName(const std::string& url)
{
    const auto options = ParseConnection(url, nullptr);
    if (!options)
        return {};
    for (const Option& o : *options) {
        if (o.key == "dbname")
            return o.value;
    }
    return {};
}

std::string FreshPostgresDatabase(const std::string& adminUrl, std::string* error)
{
    Connection c = Connect(adminUrl, error);
    if (!c)
        return {};
    // A name taken already (a database left by an earlier run of the same
    // process id) gets the next number.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string name = UniqueName();
        const auto url = WithDatabase(adminUrl, name, error);
        if (!url)
            return {};
        // template0 is used because PostgreSQL accepts an encoding or locale other than the
        // template's only when copying template0.
        const std::string state = SqlState(c.get(),
                                           "CREATE DATABASE " + QuoteIdentifier(c.get(), name) +
                                               " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'",
                                           error);
        if (state == "00000")
            return *url;
        if (state != "42P04")  // duplicate_database
            return {};
    }
    // After five taken names it gives up; error then holds the last attempt's message.
    return {};
}

bool DropPostgresDatabase(const std::string& adminUrl, const std::string& url, std::string* error)
{
    // The name is taken from url before connecting, so a url without one fails without touching
    // the server.
    const std::string name = PostgresDatabaseName(url);
    if (name.empty()) {
        SetError(error, "no database named in " + url);
        return false;
    }
    Connection c = Connect(adminUrl, error);
    if (!c)
        return false;
    return Run(c.get(), "DROP DATABASE " + QuoteIdentifier(c.get(), name) + " WITH (FORCE)", error) != nullptr;
}

std::optional<std::string> PostgresQueryValue(const std::string& url, const std::string& sql, std::string* error)
{
    Connection c = Connect(url, error);
    if (!c)
        return std::nullopt;
    Result r = Run(c.get(), sql, error);
    if (!r)
        return std::nullopt;
    // An empty result, one without columns, or a NULL first value all count as no value.
    if (PQntuples(r.get()) < 1 || PQnfields(r.get()) < 1 || PQgetisnull(r.get(), 0, 0)) {
        SetError(error, sql + ": no value");
        return std::nullopt;
    }
    return std::string(PQgetvalue(r.get(), 0, 0));
}

void FreshPostgresTest::SetUp()
{
    // Declares admin with the server's URL, or ends the test here as skipped or failed.
    VORNICLE_TEST_POSTGRES_URL_OR_SKIP(admin);
    std::string error;
    std::string fresh = FreshPostgresDatabase(admin, &error);
    ASSERT_FALSE(fresh.empty()) << error;
    adminUrl = admin;
    url = fresh;
}

void FreshPostgresTest::TearDown()
{
    if (url.empty())
        return;
    std::string error;
    EXPECT_TRUE(DropPostgresDatabase(adminUrl, url, &error)) << error;
}

}  // namespace vornicle::test
