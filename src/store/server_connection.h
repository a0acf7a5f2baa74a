#pragma once
// One connection to a PostgreSQL server, as the program opens it: the
// program's name and host as application_name ("vornicle@<host>", which a
// waiting clerk is told), its own schema first on the search path, a lock
// waited for 5 seconds at most, a statement run for 10 minutes at most, TCP
// keepalives (a server gone silent is noticed in about a minute and a half). Failures come back as a StoreError whose
// text is Chinese (store_error.h); no text here carries a password.
//
// | server says                              | kind / detail                      |
// |------------------------------------------|------------------------------------|
// | cannot be reached, refuses the login,    | Unreachable: 服务器未运行或地址有误, |
// | database unknown, timeout                | 用户名或密码错误, 数据库不存在, 服务器没有响应（连接超时）, |
// |                                          | 服务器拒绝连接                        |
// | SQLSTATE 55P03, 40P01, 57014             | Busy (the holder looked up)         |
// | 42P01, 42703                             | Schema                             |
// | 42xxx                                    | Statement                          |
// | 23xxx                                    | Constraint                         |
// | 53100 / 53200                            | DiskFull / NoMemory                |
// | 25006                                    | ReadOnly                           |
// | 42501                                    | Permission                         |
// | XX001, XX002                             | Damaged                            |
// | 08xxx, 57P0x (the connection is lost)    | Unreachable: 与服务器的连接已断开     |
// | anything else                            | Other                              |
#include "store/store_error.h"

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

namespace vornicle::store_detail {

// The program's schema on a server, and the one its snapshots lie in.
inline constexpr const char* kServerSchema = "vornicle";
inline constexpr const char* kServerHistorySchema = "vornicle_history";
inline constexpr int kServerLockWaitSeconds = 5;
// A statement running this long is stopped by the server (statement_timeout).
inline constexpr int kServerStatementMinutes = 10;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

// Connects; on failure error holds why.
Connection ConnectToServer(const std::string& location, const std::string& password, StoreError& error);

// The kind of a failed result (its SQLSTATE), or of the connection's state
// when there is no result.
StoreErrorKind ServerErrorKind(PGconn* conn, const PGresult* result);

// The statement taking the lock that every change of the program holds to
// its transaction's end: changes wait for each other, readers go on. A
// lock of the server's own (advisory), not a table's: the server's
// autovacuum, which gives way to a waiting table lock only after a
// second, never stands in a change's way.
extern const char* const kChangeLockSql;

// The programs holding the change lock or a lock on the program's tables
// besides this connection: "vornicle@pc1，服务器进程1234", several joined
// by "、".
std::string ServerLockHolders(PGconn* conn);

// Runs sql with text parameters; the result (null only without memory).
Result RunOnServer(PGconn* conn, const std::string& sql, const std::vector<std::string>& parameters = {});

// True when a result reports success (a command or rows).
bool Succeeded(const PGresult* result);

}  // namespace vornicle::store_detail
