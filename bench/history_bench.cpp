// The history's cost on a database holding the month: one snapshot, one
// restore, and the disk used once the history is full. The snapshots are
// taken in a copy of the data directory's database, so the pipeline's own
// history is left as it is.
//
// usage: bench_history_bench DATA-DIRECTORY [SNAPSHOTS]
#include "store/history.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

}  // namespace

int main(int argc, char** argv)
{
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
    double worstTake = 0;
    double firstTake = 0;
    int64_t id = 0;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto s = history.Take(db, "保存消费数据前", error);
        const double t = seconds(start);
        if (!s) {
            std::fprintf(stderr, "snapshot failed: %s\n", error.Text().c_str());
            return 1;
        }
        if (i == 0) {
            firstTake = t;
            id = s->id;
            std::printf("snapshot: %.3f s (%lld consumption rows, %lld people)\n", t,
                        static_cast<long long>(s->consumptionRows), static_cast<long long>(s->registerRows));
        }
        worstTake = std::max(worstTake, t);
    }
    std::printf("snapshots: %d taken, slowest %.3f s; history holds %zu, %.0f MB on disk\n", count, worstTake,
                history.List().size(), static_cast<double>(folderBytes(history.Directory())) / 1e6);
    (void)firstTake;

    const auto kept = history.List();
    const int64_t restoreId = kept.empty() ? id : kept.back().id;
    const auto start = std::chrono::steady_clock::now();
    if (!history.Restore(restoreId, db, error)) {
        std::fprintf(stderr, "restore failed: %s\n", error.Text().c_str());
        return 1;
    }
    std::printf("restore: %.3f s\n", seconds(start));
    fs::remove_all(home);
    return 0;
}
