/*
 * Turns store failures into words: a kind's Chinese text, the operator's message built from kind,
 * detail and lock holder, and a log message that adds the engine's own detail. It also maps SQLite
 * result codes to kinds and lists the processes holding a lock on the database file, which a Busy
 * error carries as its holder.
 */
#include "store/store_error.h"

#include "base/platform.h"

#include <sqlite3.h>

namespace vornicle {

// Every enumerator has a case; the return after the switch only serves a value cast in from
// outside the enum.
const char* StoreErrorKindText(StoreErrorKind kind)
{
    switch (kind) {
    case StoreErrorKind::None: return "";
    case StoreErrorKind::Missing: return "没有数据库";
    case StoreErrorKind::Damaged: return "数据库文件已损坏";
    case StoreErrorKind::Busy: return "数据库正被另一个程序使用，请等它完成后再试";
    case StoreErrorKind::ReadOnly: return "数据库文件只读，无法写入";
    case StoreErrorKind::DiskFull: return "磁盘已满";
    case StoreErrorKind::Io: return "读写数据库文件出错";
    case StoreErrorKind::NoMemory: return "内存不足";
    case StoreErrorKind::Permission: return "没有权限打开数据库文件";
    case StoreErrorKind::Schema: return "数据库中缺少所需的表或字段";
    case StoreErrorKind::Statement: return "数据库语句有误";
    case StoreErrorKind::Constraint: return "数据不符合数据库的约束";
    case StoreErrorKind::NotConnected: return "没有连接数据库";
    case StoreErrorKind::RecordSet: return "记录集操作无效";
    case StoreErrorKind::NoSnapshot: return "没有这个历史快照";
    case StoreErrorKind::History: return "无法保存历史快照";
    case StoreErrorKind::SnapshotDamaged: return "历史快照已损坏，无法恢复";
    case StoreErrorKind::SchemaMismatch: return "数据库结构不符";
    case StoreErrorKind::Unreachable: return "无法连接数据库服务器";
    case StoreErrorKind::Other: return "数据库出错";
    }
    return "数据库出错";
}

namespace {

// Kinds whose detail is our own reason in Chinese, shown to the operator.
bool DetailIsOurs(StoreErrorKind kind)
{
    return kind == StoreErrorKind::History || kind == StoreErrorKind::SnapshotDamaged
           || kind == StoreErrorKind::SchemaMismatch || kind == StoreErrorKind::Unreachable;
}

}  // namespace

std::string StoreError::Text() const
{
    // A Busy failure shows its holder in full-width brackets and never its detail; with no holder
    // it is the kind's text alone.
    if (kind == StoreErrorKind::Busy)
        return holder.empty() ? StoreErrorKindText(kind)
                              : "数据库正被另一个程序使用（" + holder + "），请等它完成后再试";
    std::string text = StoreErrorKindText(kind);
    // Only the kinds DetailIsOurs names show their detail here: SchemaMismatch after a full-width
    // colon, the other three in full-width brackets.
    if (!detail.empty() && DetailIsOurs(kind))
        text += kind == StoreErrorKind::SchemaMismatch ? "：" + detail : "（" + detail + "）";
    return text;
}

std::string StoreError::LogText() const
{
    std::string text = Text();
    // The engine's detail is added only where Text() left it out, so no detail appears twice.
    if (!detail.empty() && kind != StoreErrorKind::None && !DetailIsOurs(kind))
        text += "（" + detail + "）";
    return text;
}

StoreErrorKind StoreErrorKindOfSqlite(int code, const std::string& message)
{
    // Extended result codes keep the primary code in their low eight bits, so masking maps an
    // extended busy code as plain SQLITE_BUSY.
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return StoreErrorKind::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreErrorKind::Busy;
    case SQLITE_READONLY:
        return StoreErrorKind::ReadOnly;
    case SQLITE_FULL:
        return StoreErrorKind::DiskFull;
    case SQLITE_IOERR:
        return StoreErrorKind::Io;
    case SQLITE_NOMEM:
        return StoreErrorKind::NoMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return StoreErrorKind::Damaged;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return StoreErrorKind::Permission;
    case SQLITE_CANTOPEN:
        return StoreErrorKind::Missing;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
        return StoreErrorKind::Constraint;
    // SQLite reports a missing table or column as a generic error, so its English message is
    // searched to tell Schema from Statement.
    case SQLITE_ERROR:
        if (message.find("no such table") != std::string::npos || message.find("no such column") != std::string::npos
            || message.find("has no column") != std::string::npos)
            return StoreErrorKind::Schema;
        return StoreErrorKind::Statement;
    default:
        return StoreErrorKind::Other;
    }
}

// Each holder becomes its name, a full-width comma and its process id, joined by the ideographic
// comma; a nameless holder gets the generic word shown, and no holders give "".
std::string DescribeLockHolders(const std::string& path)
{
    std::string text;
    for (const base::LockHolder& h : base::LockHoldersOf(path)) {
        if (!text.empty())
            text += "、";
        text += (h.name.empty() ? std::string("程序") : h.name) + "，进程" + std::to_string(h.processId);
    }
    return text;
}

}  // namespace vornicle
