#pragma once
// Why a store operation failed, as a kind plus the engine's own detail. The
// kinds are what the operator is told, in Chinese:
//
// | kind        | when                                                  | text                              |
// |-------------|-------------------------------------------------------|-----------------------------------|
// | None        | nothing failed since Connect                          | ""                                |
// | Missing     | CBC.db does not exist (or is an empty file)           | 没有数据库                         |
// | Damaged     | the file is not a database, or a page is damaged      | 数据库文件已损坏                   |
// | Busy        | another program holds the database past the wait      | 数据库正被另一个程序使用，请等它完成 |
// |             | (the holder named where the system tells it:          | 后再试                             |
// |             | "数据库正被另一个程序使用（vornicle-cli，进程1234），…")  |                                   |
// | ReadOnly    | the file or its folder cannot be written              | 数据库文件只读，无法写入            |
// | DiskFull    | the disk is full                                      | 磁盘已满                           |
// | Io          | the system failed to read or write the file           | 读写数据库文件出错                  |
// | NoMemory    | the engine ran out of memory                          | 内存不足                           |
// | Permission  | the file cannot be opened for want of rights          | 没有权限打开数据库文件              |
// | Schema      | a table or field the statement names does not exist   | 数据库中缺少所需的表或字段          |
// | Statement   | the statement is not valid                            | 数据库语句有误                     |
// | Constraint  | a row breaks a rule of the table                      | 数据不符合数据库的约束              |
// | NotConnected| no connection (no database was opened)                | 没有连接数据库                     |
// | RecordSet   | a record-set operation without an open record set,    | 记录集操作无效                     |
// |             | current record or record being added                  |                                   |
// | NoSnapshot  | no history snapshot has the number asked for          | 没有这个历史快照                   |
// | History     | a snapshot could not be taken (the detail says why,   | 无法保存历史快照                   |
// |             | in Chinese)                                           |                                   |
// | SnapshotDamaged | a snapshot fails its checks before a restore (the | 历史快照已损坏，无法恢复           |
// |             | detail says why, in Chinese)                          |                                   |
// | SchemaMismatch | the database lacks a table or field the program    | 数据库结构不符                     |
// |             | needs, or does not store what was written (the detail |                                   |
// |             | says what, in Chinese)                                |                                   |
// | Unreachable | the database server cannot be reached or refuses the  | 无法连接数据库服务器               |
// |             | login, or the connection is lost (the detail says     |                                   |
// |             | why, in Chinese)                                      |                                   |
// | Other       | anything else the engine reports                      | 数据库出错                         |
//
// Text() is what the operator reads: the kind's text; where the detail is
// our own Chinese reason (History, SnapshotDamaged, Unreachable: in brackets;
// SchemaMismatch: "数据库结构不符：<what>") with it; a Busy failure names its
// holder. LogText() adds the engine's own (English) detail in brackets, for
// the log line and for support.
#include <string>
#include <utility>

namespace vornicle {

enum class StoreErrorKind {
    None,
    Missing,
    Damaged,
    Busy,
    ReadOnly,
    DiskFull,
    Io,
    NoMemory,
    Permission,
    Schema,
    Statement,
    Constraint,
    NotConnected,
    RecordSet,
    NoSnapshot,
    History,
    SnapshotDamaged,
    SchemaMismatch,
    Unreachable,
    Other,
};

struct StoreError {
    StoreError() = default;
    StoreError(StoreErrorKind kind_, std::string detail_ = {}, std::string holder_ = {})
        : kind(kind_), detail(std::move(detail_)), holder(std::move(holder_))
    {
    }

    StoreErrorKind kind = StoreErrorKind::None;
    std::string detail;
    std::string holder;   // Busy: who holds the lock ("vornicle-cli，进程1234"), "" unknown

    bool failed() const { return kind != StoreErrorKind::None; }
    std::string Text() const;
    std::string LogText() const;
};

// The Chinese text of a kind (the table above).
const char* StoreErrorKindText(StoreErrorKind kind);

// The kind of an SQLite result code (primary or extended); `message` (the
// engine's text) tells a missing table or field from other statement errors.
StoreErrorKind StoreErrorKindOfSqlite(int code, const std::string& message);

// Who holds a lock on the database at path, as Busy's holder text: the other
// processes' names and ids ("vornicle-cli，进程1234"), "" when unknown.
std::string DescribeLockHolders(const std::string& path);

}  // namespace vornicle
