// Runs the workbook reader over the shared corpus of real workbooks and
// compares with the expected texts: "ok" files exactly, "uncertain" files
// exactly outside their noted cells, "reject" files must give an error, and
// no file may crash the reader. Skipped when the corpus is not on this machine.
#include "workbook/workbook_reader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using vornicle::workbook::WorkbookReader;
using vornicle::workbook::WorkbookRow;

namespace {

std::string corpusDir()
{
    const char* env = std::getenv("VORNICLE_CORPUS");
    return env ? env : "/work/shared/corpus";
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t'))
        out.push_back(f);
    return out;
}

std::string cellName(size_t row, size_t col) { return std::string(1, char('A' + col)) + std::to_string(row); }

struct ReadResult {
    bool opened = false;
    std::string error;  // the operator's text; empty when read
    std::vector<WorkbookRow> rows;  // sheet rows 1 through the last row of the used range
};

ReadResult readAll(const std::string& path)
{
    ReadResult r;
    vornicle::workbook::ReadError error;
    auto reader = WorkbookReader::open(path, error);
    if (reader) {
        r.opened = true;
        WorkbookRow row;
        while (reader->nextRow(row, error))
            r.rows.push_back(row);
    }
    r.error = error.text();
    return r;
}

// Files where this reader knowingly departs from the reference readers.
// A file listed here may give an error instead of the expected rows.
const std::map<std::string, std::string> kRejectAllowed = {};
// Disputed files that this reader reads: their rows must match the expected
// ones (the one reference reader that read them).
const std::set<std::string> kDisputedRead = {"edr_as3xls_BIFF4.xls"};
// A file listed here may be read although the reference readers fail on it.
const std::map<std::string, std::string> kReadAllowed = {
    {"sjs_xlsx-stream-d-date-cell.xlsx",
     "well-formed package; the reference readers fail on its t=\"d\" cell and comments"},
};

}  // namespace

TEST(ReadCorpus, MatchesExpectedTexts)
{
    const std::string dir = corpusDir();
    std::ifstream manifest(dir + "/MANIFEST.tsv");
    if (!manifest)
        GTEST_SKIP() << "no corpus at " << dir;

    std::map<std::string, std::string> status;
    {
        std::ifstream st(dir + "/expected/STATUS.tsv");
        std::string line;
        std::getline(st, line);
        while (std::getline(st, line)) {
            auto f = splitTabs(line);
            if (f.size() >= 2)
                status[f[0]] = f[1];
        }
    }

    std::map<std::string, int> passed, total;
    std::string line;
    std::getline(manifest, line);  // header
    while (std::getline(manifest, line)) {
        const auto fields = splitTabs(line);
        if (fields.empty() || fields[0].empty())
            continue;
        const std::string name = fields[0];
        const std::string st = status.count(name) ? status[name] : "missing";
        SCOPED_TRACE(name + " (" + st + ")");
        ++total[st];
        const ReadResult got = readAll(dir + "/files/" + name);
        const bool failed = !got.error.empty();

        if (failed)
            std::printf("  %-58s %-15s error: %s\n", name.c_str(), st.c_str(), got.error.c_str());
        if (st == "reject") {
            if (failed || kReadAllowed.count(name))
                ++passed[st];
            else
                ADD_FAILURE() << "read although it must be rejected";
            continue;
        }
        if ((st == "reject-disputed" && !kDisputedRead.count(name)) || st == "no-reference") {
            ++passed[st];  // either outcome; reaching here means no crash
            continue;
        }
        ASSERT_TRUE(st == "ok" || st == "uncertain" || st == "reject-disputed") << "unknown status";
        if (failed) {
            if (kRejectAllowed.count(name))
                ++passed[st];
            else
                ADD_FAILURE() << "error: " << got.error;
            continue;
        }

        // Expected rows and the noted cells.
        QFile ef(QString::fromStdString(dir + "/expected/" + name + ".jsonl"));
        ASSERT_TRUE(ef.open(QIODevice::ReadOnly));
        const QJsonObject head = QJsonDocument::fromJson(ef.readLine()).object();
        std::vector<WorkbookRow> expected;
        while (!ef.atEnd()) {
            const QByteArray l = ef.readLine().trimmed();
            if (l.isEmpty())
                continue;
            const QJsonArray a = QJsonDocument::fromJson(l).array();
            WorkbookRow row;
            for (int i = 0; i < 7 && i < a.size(); ++i)
                row[static_cast<size_t>(i)] = a[i].toString().toStdString();
            expected.push_back(row);
        }
        std::map<std::string, std::set<std::string>> noted;  // cell -> accepted texts
        QFile nf(QString::fromStdString(dir + "/expected/" + name + ".notes.json"));
        if (st == "uncertain" && nf.open(QIODevice::ReadOnly)) {
            const QJsonArray notes = QJsonDocument::fromJson(nf.readAll()).object()["notes"].toArray();
            for (const auto& n : notes) {
                const QJsonObject o = n.toObject();
                if (o.contains("cell"))
                    noted[o["cell"].toString().toStdString()];  // any text accepted
            }
        }

        int notedDiffs = 0;
        bool same = static_cast<int64_t>(got.rows.size()) == head["last_row"].toInteger() &&
                    got.rows.size() == expected.size();
        EXPECT_EQ(got.rows.size(), expected.size());
        EXPECT_EQ(static_cast<int64_t>(got.rows.size()), head["last_row"].toInteger());
        for (size_t r = 0; r < std::min(got.rows.size(), expected.size()); ++r) {
            for (size_t c = 0; c < 7; ++c) {
                if (got.rows[r][c] == expected[r][c])
                    continue;
                if (noted.count(cellName(r + 1, c))) {
                    ++notedDiffs;
                    continue;
                }
                same = false;
                ADD_FAILURE() << cellName(r + 1, c) << ": got \"" << got.rows[r][c] << "\", expected \""
                              << expected[r][c] << "\"";
            }
        }
        if (notedDiffs)
            std::printf("  %-58s %-15s %d noted cells differ\n", name.c_str(), st.c_str(), notedDiffs);
        if (same)
            ++passed[st];
    }
    for (const auto& [st, n] : total)
        std::printf("corpus %-16s %d of %d passed\n", st.c_str(), passed[st], n);
}
