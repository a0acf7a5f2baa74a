// Reads a workbook (argv[1]) the way the import does: every row, columns A..G.
// Prints the rows read, the wall and CPU seconds, and the peak resident size.
//   bench_read_bench FILE.xlsx|FILE.xls
#include "base/platform.h"
#include "workbook/workbook_reader.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    vornicle::base::AskForLargeHeapPages(argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORKBOOK\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    vornicle::workbook::ReadError error;
    auto reader = vornicle::workbook::WorkbookReader::open(argv[1], error);
    if (!reader) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.text().c_str());
        return 1;
    }
    vornicle::workbook::WorkbookRow row;
    size_t bytes = 0;
    long long rows = 0;  // sheet rows 1 through the last row of the used range
    while (reader->nextRow(row, error)) {
        ++rows;
        for (const auto& c : row)
            bytes += c.size();
    }
    if (error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.text().c_str());
        return 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    char head[8] = {};
    std::ifstream(argv[1], std::ios::binary).read(head, sizeof head);
    const bool xlsx = vornicle::workbook::workbookFormatOf(std::string_view(head, sizeof head)) ==
                      vornicle::workbook::WorkbookFormat::Xlsx;
    std::printf("format %s rows %lld last_row %lld text_bytes %zu wall_s %.3f cpu_s %.3f peak_rss_mb %.1f\n",
                xlsx ? "xlsx" : "xls", rows, rows, bytes, wall, cpu, ru.ru_maxrss / 1024.0);
    return 0;
}
