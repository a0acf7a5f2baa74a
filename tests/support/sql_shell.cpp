// The tests' SQL shell: another program on the database, as the sqlite3
// shell is, built for the system under test (on Windows, too, where the
// sqlite3 shell of the build machine cannot be started).
//
//   sql_shell [-bail] [-cmd ".timeout MS"] DATABASE [SQL]
//
// With SQL: runs it (every statement) and ends, exit 1 on the first error.
// Without: reads statements from standard input, runs each as soon as it is
// complete and prints its rows at once, until the input ends; a transaction
// left open then is rolled back. Rows are printed as the sqlite3 shell's list
// mode does: the columns joined by "|", NULL empty, one row a line. Errors go
// to standard error as "Error: ...".
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int printRow(void*, int columns, char** values, char**)
{
    for (int i = 0; i < columns; ++i) {
        if (i > 0)
            std::fputc('|', stdout);
        if (values[i] != nullptr)
            std::fputs(values[i], stdout);
    }
    std::fputc('\n', stdout);
    return 0;
}

bool run(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), printRow, nullptr, &error);
    std::fflush(stdout);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "Error: %s\n", error != nullptr ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        std::fflush(stderr);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int timeout = 0;
    const char* path = nullptr;
    const char* sql = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-bail") == 0)
            continue;
        if (std::strcmp(argv[i], "-cmd") == 0 && i + 1 < argc) {
            const char* command = argv[++i];
            if (std::strncmp(command, ".timeout ", 9) == 0)
                timeout = std::atoi(command + 9);
            continue;
        }
        if (path == nullptr)
            path = argv[i];
        else if (sql == nullptr)
            sql = argv[i];
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: sql_shell [-bail] [-cmd \".timeout MS\"] DATABASE [SQL]\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        std::fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_busy_timeout(db, timeout);
    int status = 0;
    if (sql != nullptr) {
        status = run(db, sql) ? 0 : 1;
    } else {
        std::string pending;
        char line[4096];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            pending += line;
            if (sqlite3_complete(pending.c_str())) {
                if (!run(db, pending))
                    status = 1;
                pending.clear();
            }
        }
    }
    sqlite3_close_v2(db);   // an open transaction is rolled back
    return status;
}
