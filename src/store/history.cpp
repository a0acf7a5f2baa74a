#include "store/history.h"

#include "store/gathered_writes.h"
#include "store/page_restore.h"
#include "store/record_store.h"
#include "store/schema_check.h"
#include "store/sqlite_handles.h"

#include "base/platform.h"
#include "base/system_error.h"
#include "base/utf.h"
#include "base/utf8_path.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

namespace vornicle {

namespace fs = std::filesystem;
// Paths are UTF-8 texts; std::filesystem gets and gives them as such.
using base::Utf8Path;
using base::Utf8Text;

namespace {

using store_detail::Connection;
using store_detail::Statement;

constexpr int kBusyWaitMilliseconds = 5000;
// A ".part" file this old was left by a process that died while writing it.
constexpr auto kStalePart = std::chrono::minutes(10);
// A description is one short line; anything longer is not ours.
constexpr size_t kMaxDescriptionBytes = 4096;
constexpr const char* kMissingDescription = "说明缺失";

std::string TimeText(std::time_t instant)
{
    std::tm local{};
    base::ToLocalTime(instant, local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool IsTimeText(const std::string& t)
{
    static const char pattern[] = "dddd-dd-dd dd:dd:dd";
    if (t.size() != sizeof pattern - 1)
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (pattern[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != pattern[i])
            return false;
    return true;
}

std::string IdText(int64_t id)
{
    char text[32];
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(id));
    return text;
}

// Snapshot numbers go up to this one (18 digits); a file whose number is
// larger stops the history from taking another snapshot rather than giving
// it a name no listing would see.
constexpr int64_t kLargestId = 999999999999999999;
constexpr int64_t kIdTooLarge = -1;

// The number of a history file name ("000012.db", "000012.txt.part") of any
// length, as a number: 0 when the name is not a history file's, kIdTooLarge
// past kLargestId.
int64_t IdOfName(const std::string& name)
{
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    if (digits == 0 || digits == name.size() || name[digits] != '.')
        return 0;
    size_t first = 0;
    while (first + 1 < digits && name[first] == '0')
        ++first;
    if (digits - first > 18)
        return kIdTooLarge;
    return std::stoll(name.substr(first, digits - first));
}

bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

StoreError HistoryError(const std::string& reason) { return {StoreErrorKind::History, reason}; }

StoreError FileError(const std::string& what, int errnoValue)
{
    return HistoryError(what + "：" + base::SystemErrorText(errnoValue, base::Access::Write));
}

// A failure while a snapshot is written, as the reason the operator reads.
StoreError SnapshotError(StoreErrorKind kind, const std::string& detail)
{
    switch (kind) {
    case StoreErrorKind::DiskFull: return HistoryError("磁盘已满");
    case StoreErrorKind::ReadOnly:
    case StoreErrorKind::Permission: return HistoryError("history 文件夹无法写入");
    case StoreErrorKind::Busy: return HistoryError("数据库正被另一个程序使用");
    case StoreErrorKind::Damaged: return HistoryError("数据库文件已损坏");
    case StoreErrorKind::NoMemory: return HistoryError("内存不足");
    case StoreErrorKind::Io: return HistoryError("读写出错");
    default: return HistoryError("数据库出错（" + detail + "）");
    }
}

StoreError SnapshotSqliteError(int rc) { return SnapshotError(StoreErrorKindOfSqlite(rc, {}), sqlite3_errstr(rc)); }

StoreError Damaged(const std::string& reason) { return {StoreErrorKind::SnapshotDamaged, reason}; }

std::optional<int64_t> CountRows(sqlite3* db, const char* table)
{
    Statement s;
    if (!s.Prepare(db, std::string("SELECT count(*) FROM ") + table) || sqlite3_step(s.stmt) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(s.stmt, 0);
}

std::string CountText(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : std::string(); }

int OpenConnection(const std::string& path, int flags, Connection& c)
{
    // Copies and counts read and write the files in large pieces
    // (gathered_writes.h).
    const int rc = sqlite3_open_v2(path.c_str(), &c.db, flags | SQLITE_OPEN_NOMUTEX, store_detail::GatheredWritesVfs());
    if (c.db != nullptr)
        sqlite3_busy_timeout(c.db, kBusyWaitMilliseconds);
    return rc;
}

// Steps a backup by `pages` (-1: to the end) while another program's lock
// lasts no longer than the wait.
int StepBackup(sqlite3_backup* backup, int pages)
{
    int rc;
    int waited = 0;
    while ((rc = sqlite3_backup_step(backup, pages)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (waited >= kBusyWaitMilliseconds)
            break;
        sqlite3_sleep(50);
        waited += 50;
    }
    return rc;
}

// The state of the database file as committed: the file's identity, its
// size and time of last change (every commit writes the file) and SQLite's
// change counter from its header as it lies, which every commit in
// rollback-journal mode raises (a restore's copy raises it too). "" when it
// cannot be told (no file, a WAL database, whose committed pages may lie in
// its log). The header is read by the caller through a connection of the
// engine's: opening the file here and closing it again would end the locks
// this process holds on it.
std::string StateOf(const std::string& databasePath, const unsigned char* header)
{
    base::FileStatus st;
    if (header == nullptr || base::StatusOf(databasePath, st) != 0 || st.type != base::FileType::Regular
        || std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] == 2)
        return {};
    const uint32_t counter = static_cast<uint32_t>(header[24]) << 24 | static_cast<uint32_t>(header[25]) << 16
                             | static_cast<uint32_t>(header[26]) << 8 | header[27];
    return std::to_string(st.device) + ":" + std::to_string(st.inode) + ":" + std::to_string(st.size) + ":"
           + std::to_string(st.modified) + "." + std::to_string(st.modifiedNanoseconds) + ":" + std::to_string(counter);
}

const char* KindText(SnapshotKind kind) { return kind == SnapshotKind::Month ? "month" : "routine"; }

// Descriptions written before snapshots had a kind: the actions that
// replaced the month.
SnapshotKind KindOfAction(const std::string& action)
{
    return action == "保存消费数据前" || action == "清空消费数据前" || action == "恢复历史快照前"
               ? SnapshotKind::Month
               : SnapshotKind::Routine;
}

std::optional<int64_t> ParseCount(const std::string& text, bool& ok)
{
    if (text.empty())
        return std::nullopt;
    if (text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        ok = false;
        return std::nullopt;
    }
    return std::stoll(text);
}

// Opens a file of the history for reading: never waiting (a FIFO or a
// device put in the folder would stop the program on open or on read), and
// only a regular file of at most maxBytes. Errno values; EINVAL for another
// kind of file, EFBIG for a larger one.
int OpenHistoryFile(const std::string& path, uint64_t maxBytes, base::File& file)
{
    if (const int e = base::OpenFile(path, base::kOpenRead | base::kOpenNonBlocking, file); e != 0)
        return e;
    base::FileStatus st;
    if (const int e = base::StatusOfFile(file, st); e != 0)
        return e;
    if (st.type != base::FileType::Regular)
        return EINVAL;
    return st.size > maxBytes ? EFBIG : 0;
}

// Reads a description line into s; false when it is missing or unreadable.
bool ReadDescription(const fs::path& info, Snapshot& s)
{
    base::File file;
    if (OpenHistoryFile(Utf8Text(info), kMaxDescriptionBytes, file) != 0)
        return false;
    std::string text(kMaxDescriptionBytes, '\0');
    size_t got = 0;
    if (base::ReadSome(file, text.data(), text.size(), got) != 0)
        return false;
    text.resize(got);
    const size_t end = text.find('\n');
    if (end == std::string::npos)
        return false;   // no whole line within the bound
    text.resize(end);
    if (!base::IsValidUtf8(text))
        return false;
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab; (tab = text.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(text.substr(from, tab - from));
    fields.push_back(text.substr(from));
    if (fields.size() < 4 || !IsTimeText(fields[0]) || fields[1].empty())
        return false;
    bool ok = true;
    s.time = fields[0];
    s.action = std::string(base::Utf8Prefix(fields[1], History::kMaxActionCharacters));
    s.consumptionRows = ParseCount(fields[2], ok);
    s.registerRows = ParseCount(fields[3], ok);
    s.kind = fields.size() > 4 ? (fields[4] == "month" ? SnapshotKind::Month : SnapshotKind::Routine)
                               : KindOfAction(s.action);
    s.state = fields.size() > 5 ? fields[5] : std::string();
    return ok;
}

// What the snapshot is: a database with the program's three tables, and
// more than one page (a copy stops at the first page when there is no more).
std::string CheckShape(sqlite3* db)
{
    Statement schema;
    if (!schema.Prepare(db, "SELECT count(*) FROM sqlite_master") || sqlite3_step(schema.stmt) != SQLITE_ROW) {
        const int rc = sqlite3_extended_errcode(db);
        if ((rc & 0xff) == SQLITE_NOTADB)
            return "不是数据库文件";
        if ((rc & 0xff) == SQLITE_CORRUPT)
            return "数据库文件已损坏";
        return std::string("无法读取（") + sqlite3_errmsg(db) + "）";
    }
    const std::string differs = store_detail::SchemaDifferences(db);
    // Not one of the program's tables: some other database.
    if (differs.rfind("缺少表dlc_record_xf，表hr_employee，表cf", 0) == 0)
        return "不是本程序的数据库，" + differs;
    if (!differs.empty())
        return "数据库结构不符：" + differs;
    Statement pages;
    if (!pages.Prepare(db, "PRAGMA page_count") || sqlite3_step(pages.stmt) != SQLITE_ROW
        || sqlite3_column_int64(pages.stmt, 0) < 2)
        return "数据库文件已损坏";
    return {};
}

// What the snapshot holds: the engine's whole check (besides what
// quick_check reads, every index against its table: a snapshot whose index
// lacks rows would pass quick_check and leave CBC.db failing the check
// after the restore) and the counts listed.
std::string CheckContent(sqlite3* db, const Snapshot& s)
{
    Statement check;
    if (!check.Prepare(db, "PRAGMA integrity_check(1)"))
        return std::string("无法读取（") + sqlite3_errmsg(db) + "）";
    const int rc = sqlite3_step(check.stmt);
    if (rc != SQLITE_ROW) {
        return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT
                   ? "数据库文件已损坏"
                   : std::string("无法读取（") + sqlite3_errmsg(db) + "）";
    }
    const char* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.stmt, 0));
    if (verdict == nullptr || std::string(verdict) != "ok")
        return std::string("数据库文件已损坏（") + (verdict ? verdict : "") + "）";
    const auto consumption = CountRows(db, "dlc_record_xf");
    const auto people = CountRows(db, "hr_employee");
    if (!consumption || !people)
        return "无法读取记录数";
    if ((s.consumptionRows && *s.consumptionRows != *consumption) || (s.registerRows && *s.registerRows != *people))
        return "记录数与历史记录不符（消费记录" + std::to_string(*consumption) + "条，人事资料" + std::to_string(*people)
               + "人；历史记录为消费记录" + CountText(s.consumptionRows) + "条，人事资料" + CountText(s.registerRows)
               + "人）";
    return {};
}

}  // namespace

History::History(const std::string& dataDirectory, size_t keep, uint64_t budgetBytes)
    : directory_(Utf8Text(Utf8Path(dataDirectory) / "history")), keep_(std::max<size_t>(1, keep)),
      budgetBytes_(budgetBytes)
{
}

std::optional<Snapshot> History::Read(int64_t id, bool countUndescribed) const
{
    const fs::path base = Utf8Path(directory_) / IdText(id);
    const std::string db = Utf8Text(base) + ".db";
    base::FileStatus st;
    {
        base::File copy;
        if (OpenHistoryFile(db, UINT64_MAX, copy) != 0 || base::StatusOfFile(copy, st) != 0)
            return std::nullopt;
    }
    Snapshot s;
    s.id = id;
    s.bytes = st.size;
    if (!ReadDescription(Utf8Text(base) + ".txt", s)) {
        s = Snapshot{};
        s.id = id;
        s.bytes = st.size;
        s.described = false;
        s.time = TimeText(static_cast<std::time_t>(st.modified));
        s.action = kMissingDescription;
        if (countUndescribed) {
            Connection c;
            if (OpenConnection(db, SQLITE_OPEN_READONLY, c) == SQLITE_OK) {
                s.consumptionRows = CountRows(c.db, "dlc_record_xf");
                s.registerRows = CountRows(c.db, "hr_employee");
            }
        }
    }
    return s;
}

std::vector<Snapshot> History::Scan(bool countUndescribed) const
{
    std::vector<Snapshot> out;
    std::vector<std::string> names;
    base::ListDirectory(directory_, names);
    for (const std::string& name : names) {
        const int64_t id = IdOfName(name);
        if (id <= 0 || name != IdText(id) + ".db")
            continue;
        if (auto s = Read(id, countUndescribed))
            out.push_back(std::move(*s));
    }
    std::sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.id > b.id; });
    return out;
}

std::vector<Snapshot> History::List() const { return Scan(true); }

std::optional<Snapshot> History::Find(int64_t id) const
{
    if (id <= 0)
        return std::nullopt;
    return Read(id, true);
}

std::optional<PendingSnapshot> History::Copy(const std::string& databasePath, const std::string& action,
                                             SnapshotKind kind, StoreError& error)
{
    return CopyWith(databasePath, action, kind, nullptr, error);
}

std::optional<PendingSnapshot> History::CopyInTransaction(const std::string& databasePath, RecordStore& store,
                                                          const std::string& action, SnapshotKind kind,
                                                          StoreError& error)
{
    std::string header;
    if (!store.ReadCommittedHeader(databasePath, header))
        return Copy(databasePath, action, kind, error);
    const FileBytes bytes{header, [&store](const std::string& part, StoreError& e) {
                              return store.CopyCommittedFile(part, e);
                          },
                          true};
    return CopyWith(databasePath, action, kind, &bytes, error);
}

std::optional<PendingSnapshot> History::CopyWith(const std::string& databasePath, const std::string& action,
                                                 SnapshotKind kind, const FileBytes* fileBytes, StoreError& error)
{
    error = {};
    base::FileStatus folder;
    const int looked = base::StatusOf(directory_, folder);
    if (looked == 0 && folder.type != base::FileType::Directory) {
        error = HistoryError("history 不是文件夹");
        return std::nullopt;
    }
    std::error_code ec;
    if (looked != 0)
        fs::create_directories(Utf8Path(directory_), ec);
    if (ec) {
        error = ec.value() == ENOTDIR || ec.value() == EEXIST ? HistoryError("history 不是文件夹")
                                                              : FileError("无法创建 history 文件夹", ec.value());
        return std::nullopt;
    }

    // The database as committed, read by the engine's online backup from a
    // connection of its own, or given by a caller that holds its lock.
    Connection from;
    unsigned char header[100] = {};
    bool headerRead = false;
    if (fileBytes != nullptr) {
        headerRead = fileBytes->header.size() == sizeof header;
        if (headerRead)
            std::memcpy(header, fileBytes->header.data(), sizeof header);
    } else {
        const int rc = OpenConnection(databasePath, SQLITE_OPEN_READONLY, from);
        if (rc != SQLITE_OK) {
            error = {StoreErrorKindOfSqlite(rc, {}), databasePath + ": " + sqlite3_errstr(rc)};
            if (error.kind == StoreErrorKind::Other || error.kind == StoreErrorKind::None)
                error.kind = StoreErrorKind::Missing;
            return std::nullopt;
        }
        headerRead = store_detail::ReadFileHeader(from.db, header);
    }

    PendingSnapshot pending;
    Snapshot& s = pending.snapshot;
    s.state = StateOf(databasePath, headerRead ? header : nullptr);
    // One look at the folder: the newest snapshot, and the highest number in
    // use by any file (unfinished ones included).
    std::vector<std::string> names;
    base::ListDirectory(directory_, names);
    int64_t newest = 0;
    int64_t id = 0;
    for (const std::string& name : names) {
        const int64_t n = IdOfName(name);
        if (n == kIdTooLarge) {
            error = HistoryError("history 文件夹中的" + name + "编号过大，无法再编号新的历史快照");
            return std::nullopt;
        }
        id = std::max(id, n);
        if (n > newest && name == IdText(n) + ".db")
            newest = n;
    }
    if (const auto last = newest > 0 ? Read(newest, false) : std::nullopt;
        last && !s.state.empty() && last->state == s.state) {
        s = *last;   // that state is in the history already
        return pending;
    }

    // The next number, claimed by creating its file exclusively, so that two
    // programs taking snapshots at once never share one.
    fs::path part;
    for (int attempt = 0;; ++attempt) {
        if (id >= kLargestId) {
            error = HistoryError("历史快照编号已用完");
            return std::nullopt;
        }
        ++id;
        part = Utf8Path(directory_) / (IdText(id) + ".db.part");
        base::File f;
        const int e = base::OpenFile(Utf8Text(part), base::kOpenWrite | base::kOpenCreate | base::kOpenExclusive, f);
        if (e == 0)
            break;
        if (e != EEXIST || attempt > 100) {
            error = FileError("无法写入 history 文件夹", e);
            return std::nullopt;
        }
    }
    const fs::path infoPart = Utf8Path(directory_) / (IdText(id) + ".txt.part");
    auto discard = [&] {
        std::error_code ignored;
        fs::remove(part, ignored);
        fs::remove(infoPart, ignored);
    };

    s.id = id;
    s.action = std::string(base::Utf8Prefix(base::IsValidUtf8(action) ? action : kMissingDescription,
                                            kMaxActionCharacters));
    s.kind = kind;
    if (fileBytes != nullptr) {
        // The file as it lies: the caller's lock keeps every writer out and
        // its own changes are not in the file yet.
        StoreError copyError;
        if (!fileBytes->write(Utf8Text(part), copyError)) {
            if (fileBytes->asBackup)
                error = SnapshotError(copyError.kind, copyError.detail);
            else
                error = copyError.kind == StoreErrorKind::DiskFull ? HistoryError("磁盘已满")
                                                                    : HistoryError("无法复制数据库：" + copyError.detail);
            discard();
            return std::nullopt;
        }
    }
    {
        Connection to;
        if (const int rc = OpenConnection(Utf8Text(part), fileBytes ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, to);
            rc != SQLITE_OK) {
            error = SnapshotSqliteError(rc);
            discard();
            return std::nullopt;
        }
        if (!fileBytes) {
            // The copy needs no journal of its own: a copy cut short is discarded.
            sqlite3_exec(to.db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
            sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
            const int rc = backup == nullptr ? sqlite3_errcode(to.db) : StepBackup(backup, -1);
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE) {
                error = SnapshotSqliteError(rc);
                discard();
                return std::nullopt;
            }
        }
        s.time = TimeText(std::time(nullptr));
        s.consumptionRows = CountRows(to.db, "dlc_record_xf");
        s.registerRows = CountRows(to.db, "hr_employee");
        // Without consumption rows there was no month to replace.
        if (s.consumptionRows == 0)
            s.kind = SnapshotKind::Routine;
    }
    {
        const std::string line = s.time + '\t' + s.action + '\t' + CountText(s.consumptionRows) + '\t'
                                 + CountText(s.registerRows) + '\t' + KindText(s.kind) + '\t' + s.state + '\n';
        base::File out;
        int e = base::OpenFile(Utf8Text(infoPart), base::kOpenWrite | base::kOpenCreate | base::kOpenTruncate, out);
        if (e == 0)
            e = base::WriteAll(out, line);
        if (e != 0) {
            error = FileError("无法写入 history 文件夹", e);
            discard();
            return std::nullopt;
        }
    }
    pending.copied = true;
    std::error_code sizeError;
    s.bytes = fs::file_size(part, sizeError);
    return pending;
}

bool History::Keep(PendingSnapshot& pending, StoreError& error)
{
    error = {};
    if (!pending.copied || pending.kept) {
        pending.kept = true;
        return true;
    }
    const std::string base = Utf8Text(Utf8Path(directory_) / IdText(pending.snapshot.id));
    // Both files on disk before their names say they are whole, and the
    // names on disk before the change commits: a power cut then leaves the
    // snapshot as it was kept, as the database's own writes are kept.
    int e = 0;
    for (const char* part : {".db.part", ".txt.part"}) {
        base::File file;
        if (e == 0 && (e = base::OpenFile(base + part, base::kOpenRead | base::kOpenNoFollow, file)) == 0)
            e = base::SyncFile(file);
    }
    // The copy first: a kill between the two renames leaves a snapshot
    // listed as "说明缺失", never a description without its copy.
    if (e == 0)
        e = base::RenameFile(base + ".db.part", base + ".db");
    if (e == 0 && (e = base::RenameFile(base + ".txt.part", base + ".txt")) != 0)
        base::RemoveFile(base + ".db");
    if (e == 0)
        base::SyncDirectory(directory_);
    if (e != 0) {
        error = FileError("无法写入 history 文件夹", e);
        Discard(pending);
        return false;
    }
    pending.kept = true;
    return true;
}

void History::Discard(PendingSnapshot& pending)
{
    if (!pending.copied || pending.kept)
        return;
    const std::string base = Utf8Text(Utf8Path(directory_) / IdText(pending.snapshot.id));
    base::RemoveFile(base + ".db.part");
    base::RemoveFile(base + ".txt.part");
    pending.copied = false;
}

void History::Remove(int64_t id)
{
    const std::string base = Utf8Text(Utf8Path(directory_) / IdText(id));
    base::RemoveFile(base + ".txt");
    base::RemoveFile(base + ".db");
}

std::optional<Snapshot> History::Take(const std::string& databasePath, const std::string& action, StoreError& error,
                                      SnapshotKind kind)
{
    auto pending = Copy(databasePath, action, kind, error);
    if (!pending || !Keep(*pending, error))
        return std::nullopt;
    Prune();
    return pending->snapshot;
}

bool History::Check(const Snapshot& snapshot, StoreError& error, CheckPart part) const
{
    error = {};
    const std::string path = Utf8Text(Utf8Path(directory_) / (IdText(snapshot.id) + ".db"));
    Connection c;
    if (OpenConnection(path, SQLITE_OPEN_READONLY, c) != SQLITE_OK) {
        error = Damaged(std::string("无法打开（") + (c.db ? sqlite3_errmsg(c.db) : "") + "）");
        return false;
    }
    std::string reason = part != CheckPart::Content ? CheckShape(c.db) : std::string();
    if (reason.empty() && part != CheckPart::Shape)
        reason = CheckContent(c.db, snapshot);
    if (!reason.empty()) {
        error = Damaged(reason);
        return false;
    }
    return true;
}

bool History::Restore(int64_t id, const std::string& databasePath, bool snapshotFirst, StoreError& error,
                      std::optional<Snapshot>* before)
{
    error = {};
    if (before != nullptr)
        before->reset();
    const auto target = Find(id);
    if (!target) {
        error = {StoreErrorKind::NoSnapshot, std::to_string(id)};
        return false;
    }
    // What the snapshot is, first; what it holds is checked beside the
    // copies below (all of them read), and nothing is kept or committed
    // before that check has passed.
    if (!Check(*target, error, CheckPart::Shape))
        return false;
    struct Checker {
        std::thread thread;
        StoreError error;
        bool passed = false;
        bool Passed()
        {
            if (thread.joinable())
                thread.join();
            return passed;
        }
        ~Checker() { Passed(); }
    } checker;
    checker.thread = std::thread(
        [this, &target, &checker] { checker.passed = Check(*target, checker.error, CheckPart::Content); });
    const auto checkFailed = [&] {
        if (checker.Passed())
            return false;
        error = checker.error;
        return true;
    };

    base::FileStatus st;
    // A database deleted by accident is brought back too; an empty file
    // holds no state worth a snapshot.
    const bool existed = base::StatusOf(databasePath, st) == 0 && st.size > 0;
    const std::string source = Utf8Text(Utf8Path(directory_) / (IdText(id) + ".db"));
    std::optional<PendingSnapshot> present;
    // db null: the copy was read back before it was committed.
    const auto finish = [&](sqlite3* db) {
        if (db != nullptr && !CountsMatch(db, *target, present, error))
            return false;
        if (before != nullptr && present)
            *before = present->snapshot;
        Prune(id);
        return true;
    };

    if (existed) {
        // The month page by page: the pages that differ journalled and
        // written, the present state's snapshot made from the same pass.
        store_detail::PageRestore pages;
        switch (pages.Begin(databasePath, source, kBusyWaitMilliseconds, error)) {
        case store_detail::PageRestore::Start::Failed:
            return false;
        case store_detail::PageRestore::Start::Unavailable:
            break;
        case store_detail::PageRestore::Start::Ready: {
            if (snapshotFirst) {
                const FileBytes bytes{pages.LiveHeader(), [&pages](const std::string& part, StoreError& e) {
                                          return pages.Prepare(part, e);
                                      }};
                present = CopyWith(databasePath, "恢复历史快照前", SnapshotKind::Month, &bytes, error);
                if (!present)
                    return false;   // the journal goes, nothing was replaced
            }
            if ((!pages.Prepared() && !pages.Prepare({}, error)) || checkFailed()
                || (present && !Keep(*present, error))) {
                if (present)
                    Discard(*present);
                return false;
            }
            if (!pages.Apply(error)) {
                if (present && present->copied)
                    Remove(present->snapshot.id);
                return false;
            }
            return finish(nullptr);
        }
        }
    }

    Connection from, to;
    int rc = OpenConnection(source, SQLITE_OPEN_READONLY, from);
    if (rc == SQLITE_OK)
        rc = OpenConnection(databasePath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, to);
    if (rc != SQLITE_OK) {
        error = {StoreErrorKindOfSqlite(rc, {}), std::string("open: ") + sqlite3_errstr(rc)};
        return false;
    }
    // The copy replaces the database in one journalled transaction, so a
    // killed restore leaves the old database whole. The journal is flushed
    // once before the database is written (synchronous=NORMAL), not after
    // every step.
    sqlite3_exec(to.db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (backup == nullptr) {
        error = {StoreErrorKind::Other, std::string("backup: ") + sqlite3_errmsg(to.db)};
        return false;
    }
    struct Finish {
        sqlite3_backup* b;
        ~Finish() { sqlite3_backup_finish(b); }
    } finishBackup{backup};

    // The first page copied takes the database's exclusive lock, which the
    // backup holds to its end, and changes the page only in memory: the
    // file is copied as it lies under that lock, through the connection's
    // own file, so no other program's change falls between that snapshot
    // and the restore. (A WAL database, whose readers the lock does not keep
    // out, is copied page by page.)
    rc = StepBackup(backup, 1);
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errstr(rc);
        error = {StoreErrorKindOfSqlite(rc, message), "restore: " + message};
        if (error.kind == StoreErrorKind::Busy)
            error.holder = DescribeLockHolders(databasePath);
        return false;
    }
    if (snapshotFirst && existed) {
        unsigned char header[100] = {};
        const bool wal = !store_detail::ReadFileHeader(to.db, header) || header[18] == 2;
        const FileBytes bytes{{reinterpret_cast<const char*>(header), sizeof header},
                              [&to](const std::string& part, StoreError& e) {
                                  return store_detail::CopyFileBytes(to.db, part, e);
                              }};
        present = CopyWith(databasePath, "恢复历史快照前", SnapshotKind::Month, wal ? nullptr : &bytes, error);
        if (!present)
            return false;   // the finish rolls the restore back
    }
    // Every page but the last, then the check's verdict, then the last page
    // and the commit.
    if (const int remaining = sqlite3_backup_remaining(backup); remaining > 1)
        rc = StepBackup(backup, remaining - 1);
    if ((rc != SQLITE_OK && rc != SQLITE_DONE) || checkFailed() || (present && !Keep(*present, error))) {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && !error.failed())
            error = {StoreErrorKindOfSqlite(rc, {}), std::string("restore: ") + sqlite3_errstr(rc)};
        if (present)
            Discard(*present);
        return false;
    }
    rc = rc == SQLITE_DONE ? rc : StepBackup(backup, -1);
    if (rc != SQLITE_DONE) {
        const std::string message = sqlite3_errstr(rc);
        error = {StoreErrorKindOfSqlite(rc, message), "restore: " + message};
        if (error.kind == StoreErrorKind::None)
            error.kind = StoreErrorKind::Other;
        if (present && present->copied)
            Remove(present->snapshot.id);
        return false;
    }
    sqlite3_backup_finish(backup);
    finishBackup.b = nullptr;
    return finish(to.db);
}

// The restored database must hold what the snapshot holds; a copy that came
// out different is undone from the snapshot of the present state.
bool History::CountsMatch(sqlite3* db, const Snapshot& target, const std::optional<PendingSnapshot>& present,
                          StoreError& error) const
{
    const auto consumption = CountRows(db, "dlc_record_xf");
    const auto people = CountRows(db, "hr_employee");
    if (consumption == target.consumptionRows && people == target.registerRows)
        return true;
    error = Damaged("恢复后的记录数与快照不符");
    if (present) {
        Connection back;
        if (OpenConnection(Utf8Text(Utf8Path(directory_) / (IdText(present->snapshot.id) + ".db")),
                           SQLITE_OPEN_READONLY, back)
            == SQLITE_OK) {
            sqlite3_backup* undo = sqlite3_backup_init(db, "main", back.db, "main");
            if (undo != nullptr)
                StepBackup(undo, -1);
            sqlite3_backup_finish(undo);
        }
    }
    return false;
}

std::vector<int64_t> SnapshotsToPrune(const std::vector<Snapshot>& all, size_t keep, uint64_t budgetBytes,
                                      int64_t restoring)
{
    std::set<int64_t> kept;
    size_t months = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Snapshot& s = all[i];
        if (i < keep || s.id == restoring) {
            kept.insert(s.id);
        } else if (s.kind == SnapshotKind::Month && months < History::kMonthKeep) {
            kept.insert(s.id);
            ++months;
        }
    }
    uint64_t used = 0;
    for (const Snapshot& s : all)
        if (kept.count(s.id))
            used += s.bytes;
    // Over the budget: routine snapshots go first, then the months, each
    // oldest first; the newest and the one being restored always stay.
    for (const SnapshotKind kind : {SnapshotKind::Routine, SnapshotKind::Month}) {
        for (auto it = all.rbegin(); it != all.rend() && used > budgetBytes; ++it) {
            if (it->kind != kind || it->id == all.front().id || it->id == restoring || !kept.count(it->id))
                continue;
            kept.erase(it->id);
            used -= it->bytes;
        }
    }
    std::vector<int64_t> pruned;
    for (const Snapshot& s : all)
        if (!kept.count(s.id))
            pruned.push_back(s.id);
    return pruned;
}

void History::Prune(int64_t restoring)
{
    for (const int64_t id : SnapshotsToPrune(Scan(false), keep_, budgetBytes_, restoring))
        Remove(id);

    // Leftovers of a process killed while writing a snapshot.
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(Utf8Path(directory_), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Text(it->path().filename());
        if (IdOfName(name) <= 0 || !EndsWith(name, ".part"))
            continue;
        std::error_code timeError;
        const auto written = fs::last_write_time(it->path(), timeError);
        if (!timeError && now - written > kStalePart)
            fs::remove(it->path(), timeError);
    }
}

HistoryUsage History::Usage() const
{
    HistoryUsage usage;
    for (const Snapshot& s : Scan(false))
        usage.snapshotBytes += s.bytes;
    uint64_t free = 0;
    base::FileStatus folder;
    const std::string where =
        base::StatusOf(directory_, folder) == 0 ? directory_ : Utf8Text(Utf8Path(directory_).parent_path());
    if (base::FreeSpaceOf(where, free) == 0)
        usage.freeBytes = free;
    return usage;
}

}  // namespace vornicle
