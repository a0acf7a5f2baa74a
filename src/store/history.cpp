#include "store/history.h"

#include "store/sqlite_handles.h"

#include "base/platform.h"
#include "base/system_error.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vornicle {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyWaitMilliseconds = 5000;
// A ".part" file this old was left by a process that died while writing it.
constexpr auto kStalePart = std::chrono::minutes(10);

std::string NowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    base::ToLocalTime(now, local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string IdText(int64_t id)
{
    char text[32];
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(id));
    return text;
}

// The number of a history file name ("000012.db", "000012.txt.part"), or 0.
int64_t IdOfName(const std::string& name)
{
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 12 || digits == name.size() || name[digits] != '.')
        return 0;
    return std::stoll(name.substr(0, digits));
}

StoreError FileError(const std::string& what, const std::error_code& code)
{
    return {StoreErrorKind::History, what + "：" + base::SystemErrorText(code.value(), base::Access::Write)};
}

StoreError SqliteError(const char* what, sqlite3* db, int rc)
{
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    StoreErrorKind kind = StoreErrorKindOfSqlite(db != nullptr ? sqlite3_extended_errcode(db) : rc, message);
    if (kind == StoreErrorKind::None)
        kind = StoreErrorKind::Other;
    return {kind, std::string(what) + ": " + message};
}

int64_t CountRows(sqlite3* db, const char* table)
{
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    sqlite3_stmt* stmt = nullptr;
    int64_t n = 0;   // a database without the table holds no rows of it
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

// Copies every page of `from` into `to` in one go, waiting while another
// program holds a lock. The destination is replaced in one transaction.
bool CopyDatabase(sqlite3* from, sqlite3* to, StoreError& error)
{
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) {
        error = SqliteError("backup", to, SQLITE_ERROR);
        return false;
    }
    int rc;
    int waited = 0;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (waited >= kBusyWaitMilliseconds)
            break;
        sqlite3_sleep(50);
        waited += 50;
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        // The step's own result says why; the connections may not.
        const std::string message = sqlite3_errstr(rc);
        error = {StoreErrorKindOfSqlite(rc, message), "backup: " + message};
        return false;
    }
    return true;
}

using store_detail::Connection;

bool OpenConnection(const std::string& path, int flags, Connection& c, StoreError& error)
{
    const int rc = sqlite3_open_v2(path.c_str(), &c.db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error = SqliteError("open", c.db, rc);
        if (error.kind == StoreErrorKind::Missing || error.kind == StoreErrorKind::Other)
            error.kind = StoreErrorKind::Missing;
        error.detail = path + ": " + error.detail;
        return false;
    }
    sqlite3_busy_timeout(c.db, kBusyWaitMilliseconds);
    return true;
}

std::optional<Snapshot> ReadSnapshot(const fs::path& info, int64_t id)
{
    std::ifstream in(info, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t'))
        fields.push_back(field);
    if (fields.size() != 4)
        return std::nullopt;
    Snapshot s;
    s.id = id;
    s.time = fields[0];
    s.action = fields[1];
    s.consumptionRows = std::strtoll(fields[2].c_str(), nullptr, 10);
    s.registerRows = std::strtoll(fields[3].c_str(), nullptr, 10);
    std::error_code ec;
    fs::path db = info;
    db.replace_extension(".db");
    s.bytes = fs::file_size(db, ec);
    if (ec)
        return std::nullopt;
    return s;
}

}  // namespace

History::History(const std::string& dataDirectory, size_t keep, uint64_t budgetBytes)
    : directory_((fs::path(dataDirectory) / "history").string()), keep_(std::max<size_t>(1, keep)),
      budgetBytes_(budgetBytes)
{
}

std::vector<Snapshot> History::List() const
{
    std::vector<Snapshot> out;
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".txt") != 0)
            continue;
        const int64_t id = IdOfName(name);
        if (id <= 0)
            continue;
        if (auto s = ReadSnapshot(it->path(), id))
            out.push_back(std::move(*s));
    }
    std::sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.id > b.id; });
    return out;
}

std::optional<Snapshot> History::Find(int64_t id) const
{
    if (id <= 0)
        return std::nullopt;
    return ReadSnapshot(fs::path(directory_) / (IdText(id) + ".txt"), id);
}

std::optional<Snapshot> History::Take(const std::string& databasePath, const std::string& action, StoreError& error)
{
    error = {};
    std::error_code ec;
    fs::create_directories(directory_, ec);
    if (ec) {
        error = FileError("无法创建文件夹" + directory_, ec);
        return std::nullopt;
    }

    // The next number, claimed by creating its file exclusively, so that two
    // programs taking snapshots at once never share one.
    int64_t id = 0;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec))
        id = std::max(id, IdOfName(it->path().filename().string()));
    fs::path part;
    for (int attempt = 0;; ++attempt) {
        ++id;
        part = fs::path(directory_) / (IdText(id) + ".db.part");
        std::FILE* f = std::fopen(part.c_str(), "wx");
        if (f != nullptr) {
            std::fclose(f);
            break;
        }
        if (errno != EEXIST || attempt > 100) {
            error = FileError("无法写入" + part.string(), std::error_code(errno, std::generic_category()));
            return std::nullopt;
        }
    }
    auto discard = [&] {
        std::error_code ignored;
        fs::remove(part, ignored);
    };

    Snapshot s;
    s.id = id;
    s.action = action;
    {
        Connection from, to;
        if (!OpenConnection(databasePath, SQLITE_OPEN_READONLY, from, error)
            || !OpenConnection(part.string(), SQLITE_OPEN_READWRITE, to, error)) {
            discard();
            return std::nullopt;
        }
        // The copy needs no journal of its own: a copy cut short is discarded.
        sqlite3_exec(to.db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        if (!CopyDatabase(from.db, to.db, error)) {
            if (error.kind == StoreErrorKind::ReadOnly || error.kind == StoreErrorKind::DiskFull
                || error.kind == StoreErrorKind::Io)
                error.kind = StoreErrorKind::History;
            discard();
            return std::nullopt;
        }
        s.time = NowText();
        s.consumptionRows = CountRows(to.db, "dlc_record_xf");
        s.registerRows = CountRows(to.db, "hr_employee");
    }

    const fs::path db = fs::path(directory_) / (IdText(id) + ".db");
    const fs::path info = fs::path(directory_) / (IdText(id) + ".txt");
    const fs::path infoPart = fs::path(directory_) / (IdText(id) + ".txt.part");
    {
        std::ofstream out(infoPart, std::ios::binary | std::ios::trunc);
        out << s.time << '\t' << s.action << '\t' << s.consumptionRows << '\t' << s.registerRows << '\n';
        out.close();
        if (!out) {
            error = FileError("无法写入" + infoPart.string(), std::error_code(ENOSPC, std::generic_category()));
            discard();
            fs::remove(infoPart, ec);
            return std::nullopt;
        }
    }
    fs::rename(part, db, ec);
    if (!ec)
        fs::rename(infoPart, info, ec);
    if (ec) {
        error = FileError("无法写入" + db.string(), ec);
        std::error_code ignored;
        fs::remove(part, ignored);
        fs::remove(db, ignored);
        fs::remove(infoPart, ignored);
        return std::nullopt;
    }
    s.bytes = fs::file_size(db, ec);
    Prune();
    return s;
}

bool History::Restore(int64_t id, const std::string& databasePath, StoreError& error)
{
    error = {};
    const auto s = Find(id);
    if (!s) {
        error = {StoreErrorKind::NoSnapshot, std::to_string(id)};
        return false;
    }
    Connection from, to;
    const std::string source = (fs::path(directory_) / (IdText(id) + ".db")).string();
    if (!OpenConnection(source, SQLITE_OPEN_READONLY, from, error)) {
        error.kind = StoreErrorKind::NoSnapshot;
        return false;
    }
    // A database deleted by accident is brought back too.
    if (!OpenConnection(databasePath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, to, error))
        return false;
    // The copy replaces the database in one journalled transaction, so a
    // killed restore leaves the old database whole. The journal is flushed
    // once before the database is written (synchronous=NORMAL), not after
    // every step: that keeps the restore of a month near 0.3 s instead of 1.2 s.
    sqlite3_exec(to.db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return CopyDatabase(from.db, to.db, error);
}

void History::Prune() const
{
    const std::vector<Snapshot> all = List();
    std::error_code ec;
    uint64_t used = 0;
    size_t kept = 0;
    bool full = false;   // once one does not fit, every older one goes too
    for (const Snapshot& s : all) {
        full = full || (kept > 0 && (kept >= keep_ || used + s.bytes > budgetBytes_));
        if (!full) {
            ++kept;
            used += s.bytes;
            continue;
        }
        const fs::path base = fs::path(directory_) / IdText(s.id);
        fs::remove(fs::path(base).replace_extension(".txt"), ec);
        fs::remove(fs::path(base).replace_extension(".db"), ec);
    }
    // Leftovers of a process killed while writing a snapshot.
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (IdOfName(name) <= 0 || name.size() < 6 || name.compare(name.size() - 5, 5, ".part") != 0)
            continue;
        std::error_code timeError;
        const auto written = fs::last_write_time(it->path(), timeError);
        if (!timeError && now - written > kStalePart)
            fs::remove(it->path(), timeError);
    }
}

}  // namespace vornicle
