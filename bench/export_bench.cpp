// Times the list export: fills the consumption list from consumption.csv (as
// written by bench_generate), then exports it to .csv (in GB18030, the
// default, and in UTF-8), .xlsx and .xls (the first 65,535 rows, the most an
// .xls holds under its header). One line per step: name and wall seconds.
//
// usage: bench_export DATA_DIR [csv|csv-utf8|xlsx|xls ...]   (no step names: all four)
#include "base/platform.h"
#include "exchange/export_list_view.h"
#include "lists/report_list.h"

#include <QDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace vornicle;

namespace {

// Ten column titles, each followed by the "|" separator that exportTo passes along with them.
constexpr const char* kTitles = "消费日期|时间|编号|姓名|部门|金额|类别|编号2|姓名2|部门2|";

// Gives the wall time since `since` in seconds as a double, so 1,250 ms gives 1.25. The steady
// clock keeps changes to the system clock out of the timing.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Fills the list from the CSV, at most `limit` rows; columns 7..10 stay empty.
bool fill(ReportList& list, const std::string& path, int64_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    // The first line holds the column names and is dropped. An empty or header-only file leaves
    // the list empty and still returns true.
    std::getline(in, line);  // header
    // Reused for every line so its capacity is kept. The views point into `line`, which the next
    // getline overwrites, so each row is appended before the next line is read.
    std::vector<std::string_view> cells;
    ListBatch batch(list);
    // A cap such as 65,535 reserves that many rows up front. The unbounded call with INT64_MAX
    // passes 0 instead of that count.
    list.reserveRows(limit < 2000000 ? limit : 0);
    // The count is tested before getline, so no line past the cap is read.
    while (list.rowCount() < limit && std::getline(in, line)) {
        cells.clear();
        size_t start = 0;
        for (;;) {
            // Splits on every comma with no quote handling. For example, "a,,b" yields "a", "" and
            // "b", and a trailing comma yields an empty last cell.
            const size_t comma = line.find(',', start);
            // On the last field comma is npos, so the length is huge and substr clamps it to the
            // rest of the line.
            cells.emplace_back(std::string_view(line).substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        list.appendRow(cells);
    }
    return true;
}

bool exportTo(const ReportList& list, const std::string& path, const char* step,
              std::chrono::steady_clock::time_point start, TextEncoding encoding = TextEncoding::Gb18030)
{
    // Only the path and the encoding vary between steps. The xlsx and xls calls leave the encoding
    // at the GB18030 default.
    const ExportResult r = ExportListView(list, path, kTitles, "|", std::nullopt, {}, encoding);
    if (!r.ok) {
        std::fprintf(stderr, "bench_export: %s: %s\n", path.c_str(), r.error.text().c_str());
        return false;
    }
    // A step's line is printed only on success. The flush makes each line appear as soon as its
    // step finishes, even when stdout is a pipe.
    std::printf("%-28s %8.2f s\n", step, seconds(start));
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    vornicle::base::AskForLargeHeapPages(argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_export DATA_DIR [csv|csv-utf8|xlsx|xls ...]\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Step names go into a set, so repeated names collapse. The steps always run in the fixed
    // order below, whatever order they are given in, and unknown names are ignored.
    std::set<std::string> steps;
    for (int i = 2; i < argc; ++i)
        steps.insert(argv[i]);
    if (steps.empty())
        steps = {"csv", "csv-utf8", "xlsx", "xls"};
    const std::string outDir = dir + "/export";
    // mkpath creates DATA_DIR/export and any missing parents, and does nothing when the directory
    // already exists.
    QDir().mkpath(QString::fromStdString(outDir));

    // One full list is filled once and shared by the three full-size exports. Its fill time is
    // printed on its own line, not added to each export.
    if (steps.count("csv") || steps.count("csv-utf8") || steps.count("xlsx")) {
        auto start = std::chrono::steady_clock::now();
        ReportList list(ConsumptionListColumns());
        if (!fill(list, dir + "/consumption.csv", INT64_MAX)) {
            std::fprintf(stderr, "bench_export: cannot read %s/consumption.csv\n", dir.c_str());
            return 1;
        }
        std::printf("%-28s %8.2f s  (%lld rows)\n", "fill list", seconds(start), static_cast<long long>(list.rowCount()));
        // The GB18030 export is timed from the moment the fill finished. The UTF-8 and xlsx steps
        // each take a fresh start time.
        const auto filled = std::chrono::steady_clock::now();
        if (steps.count("csv") && !exportTo(list, outDir + "/consumption.csv", "export csv GB18030", filled))
            return 1;
        if (steps.count("csv-utf8")) {
            const auto utf8Start = std::chrono::steady_clock::now();
            if (!exportTo(list, outDir + "/consumption-utf8.csv", "export csv UTF-8", utf8Start, TextEncoding::Utf8))
                return 1;
        }
        if (steps.count("xlsx")) {
            start = std::chrono::steady_clock::now();
            if (!exportTo(list, outDir + "/consumption.xlsx", "export xlsx", start))
                return 1;
        }
    }
    // The .xls step fills a separate list of at most 65,535 rows. This fill is not timed, and a
    // read failure here exits with status 1 without a message.
    if (steps.count("xls")) {
        ReportList list(ConsumptionListColumns());
        if (!fill(list, dir + "/consumption.csv", 65535))
            return 1;
        const auto start = std::chrono::steady_clock::now();
        if (!exportTo(list, outDir + "/consumption.xls", "export xls (65,535 rows)", start))
            return 1;
    }
    return 0;
}
