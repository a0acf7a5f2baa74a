// The schema of CBC.db and its creation.
#include "store/record_store.h"

#include "base/platform.h"
#include "base/set_error.h"
#include "base/system_error.h"
#include "store/schema_check.h"
#include "store/server_location.h"
#include "store/server_schema.h"
#include "store/store_error.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vornicle {

// Field order matters: saves write list column j-1 into field ordinal j.
// Join and search keys compare without regard to ASCII case, as Access does.
// The indexes serve the matches (personnel looked up by number, by name, by
// name and department) and the personnel search by number. The consumption
// rows and cf carry none: an index on their empno would cost every save of a
// month and every duplicate test about half again their time, while the
// grouping of the duplicate test sorts the numbers about as fast without it
// and the duplicate flag collects cf's numbers once (see the Jet rewriting).
const char* const kDatabaseSchema =
    "CREATE TABLE dlc_record_xf (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  skdate TEXT,\n"
    "  sktime TEXT,\n"
    "  empno TEXT COLLATE NOCASE,\n"
    "  empname TEXT COLLATE NOCASE,\n"
    "  deptname TEXT COLLATE NOCASE,\n"
    "  empje01 TEXT,\n"
    "  card TEXT,\n"
    "  empno1 TEXT,\n"
    "  empname2 TEXT,\n"
    "  deptname2 TEXT,\n"
    "  cf TEXT\n"
    ");\n"
    "CREATE TABLE hr_employee (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  empno TEXT COLLATE NOCASE,\n"
    "  empname TEXT COLLATE NOCASE,\n"
    "  deptname TEXT COLLATE NOCASE,\n"
    "  cardtype TEXT\n"
    ");\n"
    "CREATE TABLE cf (\n"
    "  empno TEXT COLLATE NOCASE,\n"
    "  empname TEXT COLLATE NOCASE\n"
    ");\n"
    "CREATE INDEX hr_employee_empno ON hr_employee(empno);\n"
    "CREATE INDEX hr_employee_empname_deptname ON hr_employee(empname, deptname);\n";

namespace {

using base::SetError;

// True when the file at path is an SQLite database holding the three tables.
bool HasSchema(const std::string& path, std::string* error)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // The system's reason where there is one (a folder that cannot be
        // written), else the engine's as the operator reads it.
        const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
        SetError(error, path + "：" + (system != 0 ? base::SystemErrorText(system, base::Access::Write)
                                                  : StoreError(StoreErrorKindOfSqlite(db ? sqlite3_extended_errcode(db)
                                                                                         : SQLITE_CANTOPEN,
                                                                                      {}))
                                                        .Text()));
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    bool readable = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK
                    && sqlite3_step(stmt) == SQLITE_ROW;
    if (!readable)
        SetError(error, path + "：" + StoreError(StoreErrorKindOfSqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db))).Text());
    sqlite3_finalize(stmt);
    std::string missing;
    if (readable)
        missing = store_detail::SchemaDifferences(db);
    sqlite3_close(db);
    if (readable && !missing.empty())
        SetError(error, path + "：数据库结构不符：" + missing);
    return readable && missing.empty();
}

}  // namespace

bool CreateDatabaseIfMissing(const std::string& path, std::string* error)
{
    if (IsServerLocation(path))
        return store_detail::CreateServerSchemaIfMissing(path, error);
    base::FileStatus st;
    const int looked = base::StatusOf(path, st);
    if (looked == 0)
        return HasSchema(path, error);
    if (looked != ENOENT) {
        SetError(error, path + "：" + base::SystemErrorText(looked));
        return false;
    }

    // Build the database beside the target and link it into place only when
    // complete; a link never replaces a file that appeared meanwhile.
    const std::string temp = path + ".creating-" + std::to_string(base::ProcessId());
    std::remove(temp.c_str());
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    char* message = nullptr;
    if (ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, kDatabaseSchema, nullptr, nullptr, &message) == SQLITE_OK &&
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, &message) == SQLITE_OK) {
        ok = true;
    } else {
        // The system's reason where there is one (a folder that cannot be
        // written), else the engine's as the operator reads it.
        const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
        SetError(error, path + "：" + (system != 0 ? base::SystemErrorText(system, base::Access::Write)
                                                  : StoreError(StoreErrorKindOfSqlite(db ? sqlite3_extended_errcode(db)
                                                                                         : SQLITE_CANTOPEN,
                                                                                      {}))
                                                        .Text()));
        ok = false;
    }
    sqlite3_free(message);
    if (sqlite3_close(db) != SQLITE_OK)
        ok = false;
    if (ok) {
        if (int e = base::LinkFile(temp, path); e != 0) {
            // File systems without hard links: rename, after one more look.
            if ((e == EPERM || e == EOPNOTSUPP || e == ENOSYS) && base::StatusOf(path, st) == ENOENT &&
                base::RenameFile(temp, path) == 0)
                return true;
            if (e != EEXIST && base::StatusOf(path, st) == 0)
                e = EEXIST;
            ok = false;
            if (e == EEXIST) {
                std::remove(temp.c_str());
                return HasSchema(path, error);
            }
            SetError(error, path + "：" + base::SystemErrorText(e, base::Access::Write));
        }
    }
    std::remove(temp.c_str());
    std::remove((temp + "-journal").c_str());
    return ok;
}

}  // namespace vornicle
