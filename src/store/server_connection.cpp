#include "store/server_connection.h"

#include "base/platform.h"

#include <cstring>
#include <string_view>

namespace vornicle::store_detail {

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Why libpq could not connect, in the operator's words.
std::string ConnectReason(std::string_view message)
{
    if (Contains(message, "password authentication failed") || Contains(message, "no password supplied")
        || Contains(message, "authentication failed"))
        return "用户名或密码错误";
    if (Contains(message, "does not exist") && Contains(message, "database"))
        return "数据库不存在";
    if (Contains(message, "timeout") || Contains(message, "timed out"))
        return "服务器没有响应（连接超时）";
    if (Contains(message, "Connection refused") || Contains(message, "No such file or directory")
        || Contains(message, "could not translate host name") || Contains(message, "Name or service not known"))
        return "服务器未运行或地址有误";
    if (Contains(message, "invalid") || Contains(message, "missing"))
        return "连接字符串有误";
    return "服务器拒绝连接";
}

}  // namespace

Connection ConnectToServer(const std::string& location, const std::string& password, StoreError& error)
{
    const std::string host = base::HostName();
    const std::string application = "vornicle@" + (host.empty() ? std::string("?") : host);
    // A server that goes away without closing the connection (its host
    // down, the network cut) is noticed within about a minute and a half
    // instead of never: TCP keepalives and a bound on unacknowledged sends,
    // given before the location so that its own settings win; the
    // program's name after it wins, as the later keyword does.
    std::vector<const char*> keywords = {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                         "tcp_user_timeout", "dbname", "application_name", "connect_timeout"};
    std::vector<const char*> values = {"1", "30", "10", "6", "90000", location.c_str(), application.c_str(), "10"};
    if (!password.empty()) {
        keywords.push_back("password");
        values.push_back(password.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    Connection conn(PQconnectdbParams(keywords.data(), values.data(), 1));
    if (!conn) {
        error = {StoreErrorKind::NoMemory, "PQconnectdbParams"};
        return nullptr;
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        error = {StoreErrorKind::Unreachable, ConnectReason(PQerrorMessage(conn.get()))};
        return nullptr;
    }
    // The server's notices ("already exists, skipping") are not the
    // operator's business.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    // The program's statements each pass over a month once: compiling them
    // (jit) costs more than it saves, and grouping a month's numbers in the
    // server's default 4 MB of working memory spills to disk. A record
    // set's cursor is always read to its end: planned for its first rows,
    // a view of the repeated numbers on a month not yet analysed became a
    // nested loop over the month for each of its rows (minutes).
    // A statement of the program passes over a month at most a few times
    // (the longest, the import's COPY of a full sheet, takes seconds): one
    // that runs for kServerStatementMinutes has a server that does not
    // answer, and is stopped rather than waited for without end.
    const std::string settings = std::string("SET search_path = ") + kServerSchema + ", public; SET lock_timeout = '"
                                 + std::to_string(kServerLockWaitSeconds) + "s'; SET statement_timeout = '"
                                 + std::to_string(kServerStatementMinutes)
                                 + "min'; SET jit = off; SET work_mem = '64MB'; SET cursor_tuple_fraction = 1";
    Result set(PQexec(conn.get(), settings.c_str()));
    if (!Succeeded(set.get())) {
        error = {ServerErrorKind(conn.get(), set.get()), PQerrorMessage(conn.get())};
        return nullptr;
    }
    return conn;
}

bool Succeeded(const PGresult* result)
{
    const ExecStatusType status = PQresultStatus(result);
    return result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

StoreErrorKind ServerErrorKind(PGconn* conn, const PGresult* result)
{
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state == nullptr)
        return conn == nullptr || PQstatus(conn) != CONNECTION_OK ? StoreErrorKind::Unreachable : StoreErrorKind::Other;
    const std::string_view code(state);
    if (code == "55P03" || code == "40P01" || code == "57014")
        return StoreErrorKind::Busy;
    if (code == "42P01" || code == "42703")
        return StoreErrorKind::Schema;
    if (code == "42501")
        return StoreErrorKind::Permission;
    if (code.substr(0, 2) == "42")
        return StoreErrorKind::Statement;
    if (code.substr(0, 2) == "23")
        return StoreErrorKind::Constraint;
    if (code == "53100")
        return StoreErrorKind::DiskFull;
    if (code == "53200")
        return StoreErrorKind::NoMemory;
    if (code == "25006")
        return StoreErrorKind::ReadOnly;
    if (code == "XX001" || code == "XX002")
        return StoreErrorKind::Damaged;
    if (code.substr(0, 2) == "08" || code.substr(0, 3) == "57P")
        return StoreErrorKind::Unreachable;
    return StoreErrorKind::Other;
}

// The change lock's two keys ("vorn", 1); pg_locks shows them as classid
// and objid, objsubid 2.
const char* const kChangeLockSql = "SELECT pg_advisory_xact_lock(1987015278, 1)";

std::string ServerLockHolders(PGconn* conn)
{
    static const std::string sql =
        "SELECT DISTINCT a.application_name, a.pid FROM pg_catalog.pg_locks l "
        "JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.granted AND l.pid <> pg_backend_pid() "
        "AND l.database = (SELECT oid FROM pg_catalog.pg_database WHERE datname = current_database()) "
        "AND ((l.locktype = 'relation' AND l.mode <> 'AccessShareLock' "
        "AND l.relation IN (SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
        "ON n.oid = c.relnamespace WHERE n.nspname = $1)) OR (l.locktype = 'advisory' AND l.classid = 1987015278 "
        "AND l.objid = 1 AND l.objsubid = 2)) ORDER BY a.pid";
    Result result = RunOnServer(conn, sql, {kServerSchema});
    if (!Succeeded(result.get()))
        return {};
    std::string holders;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        const std::string name = PQgetvalue(result.get(), r, 0);
        holders += (holders.empty() ? "" : "、") + (name.empty() ? std::string("未命名程序") : name) + "，服务器进程"
                   + PQgetvalue(result.get(), r, 1);
    }
    return holders;
}

Result RunOnServer(PGconn* conn, const std::string& sql, const std::vector<std::string>& parameters)
{
    std::vector<const char*> values(parameters.size());
    std::vector<int> lengths(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        values[i] = parameters[i].c_str();
        lengths[i] = static_cast<int>(parameters[i].size());
    }
    return Result(PQexecParams(conn, sql.c_str(), static_cast<int>(parameters.size()), nullptr, values.data(),
                               lengths.data(), nullptr, 0));
}

}  // namespace vornicle::store_detail
