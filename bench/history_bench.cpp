// The history's cost on a database holding the month: one snapshot and its
// restore after a change of one row, then again after a change of every row
// (timed before the history is filled, whose gigabytes the disk is still
// writing out for seconds after), then the disk used once the history is
// full. The snapshots are
// taken in a copy of the data directory's database, so the pipeline's own
// history is left as it is.
//
// usage: bench_history_bench DATA-DIRECTORY [SNAPSHOTS]
#include "base/platform.h"
#include "store/history.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vornicle;
namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint64_t folderBytes(const std::string& dir)
{
    uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

// One committed change of one row: a state the history has not seen.
bool touch(const std::string& db, const char* rows = "WHERE id = (SELECT min(id) FROM dlc_record_xf)")
{
    sqlite3* c = nullptr;
    const bool ok = sqlite3_open(db.c_str(), &c) == SQLITE_OK
                    && sqlite3_exec(c, (std::string("UPDATE dlc_record_xf SET cf = coalesce(cf, '') || 'x' ") + rows).c_str(),
                                    nullptr, nullptr, nullptr)
                           == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "change failed: %s\n", c ? sqlite3_errmsg(c) : "no connection");
    sqlite3_close(c);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    vornicle::base::AskForLargeHeapPages(argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_history_bench DATA-DIRECTORY [SNAPSHOTS]\n");
        return 2;
    }
    const fs::path home = fs::path(argv[1]) / "history-bench";
    const int count = argc > 2 ? std::atoi(argv[2]) : 20;
    fs::remove_all(home);
    fs::create_directories(home);
    const std::string db = (home / "CBC.db").string();
    fs::copy_file(fs::path(argv[1]) / "CBC.db", db);
    std::printf("database: %.0f MB\n", static_cast<double>(fs::file_size(db)) / 1e6);

    History history(home.string());
    StoreError error;
    const auto take = [&](double& took) {
        const auto start = std::chrono::steady_clock::now();
        auto s = history.Take(db, "保存消费数据前", error);
        took = seconds(start);
        if (!s)
            std::fprintf(stderr, "snapshot failed: %s\n", error.Text().c_str());
        return s;
    };

    // One snapshot and its restore, as an operator takes them.
    double worstTake = 0;
    const auto first = take(worstTake);
    if (!first)
        return 1;
    std::printf("snapshot: %.3f s (%lld consumption rows, %lld people)\n", worstTake,
                static_cast<long long>(first->consumptionRows.value_or(-1)),
                static_cast<long long>(first->registerRows.value_or(-1)));
    // A change after it, so that the restore keeps the state it replaces,
    // as it does after every real change (its check, that copy and the
    // copy back are all timed).
    if (!touch(db))
        return 1;
    const auto start = std::chrono::steady_clock::now();
    if (!history.Restore(first->id, db, true, error)) {
        std::fprintf(stderr, "restore failed: %s\n", error.Text().c_str());
        return 1;
    }
    std::printf("restore: %.3f s\n", seconds(start));
    // The same after a change of every row: nearly every page differs.
    if (!touch(db, ""))
        return 1;
    const auto whole = std::chrono::steady_clock::now();
    if (!history.Restore(first->id, db, true, error)) {
        std::fprintf(stderr, "restore failed: %s\n", error.Text().c_str());
        return 1;
    }
    std::printf("restore after every row changed: %.3f s\n", seconds(whole));

    // Then the history filled: what it keeps and the disk it takes.
    for (int i = 1; i < count; ++i) {
        double t = 0;
        if (!touch(db) || !take(t))
            return 1;
        worstTake = std::max(worstTake, t);
    }
    std::printf("snapshots: %d taken, slowest %.3f s; history holds %zu, %.0f MB on disk\n", count, worstTake,
                history.List().size(), static_cast<double>(folderBytes(history.Directory())) / 1e6);
    fs::remove_all(home);
    return 0;
}
