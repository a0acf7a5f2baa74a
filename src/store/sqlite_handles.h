#pragma once
// What the store's files share about the engine's objects: owning handles
// that finish a statement and close a connection when they go, and the
// quoting of a name as an SQL identifier.
#include <sqlite3.h>

#include <string>
#include <string_view>

namespace vornicle::store_detail {

// A prepared statement, finalized with its owner.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
    // Prepares one statement of sql; false when it cannot be (stmt stays null
    // for an empty text).
    bool Prepare(sqlite3* db, const std::string& sql)
    {
        return sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt != nullptr;
    }
};

// A connection, closed with its owner.
struct Connection {
    sqlite3* db = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { sqlite3_close_v2(db); }
};

// name in double quotes, a double quote in it doubled.
inline std::string QuoteIdentifier(std::string_view name)
{
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

}  // namespace vornicle::store_detail
