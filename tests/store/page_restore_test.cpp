// Bringing a snapshot back page by page under a journal of our own: the file
// comes out as the snapshot with its counters raised, only the pages that
// differ are journalled, the lock holds from the first step to the last, and
// a journal left at any moment puts the file back as it was.
#include "store/page_restore.h"
#include "store_test_support.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace vornicle::test {
namespace {

namespace fs = std::filesystem;
using store_detail::PageRestore;

constexpr int kWait = 2000;

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint32_t Get32(const std::string& bytes, size_t at)
{
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void ExecOn(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// The integrity check's verdict, from a connection that may write: the
// one that plays a left journal back.
std::string Integrity(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string verdict;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK
        && sqlite3_prepare_v2(db, "pragma integrity_check", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    else
        verdict = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return verdict;
}

// A database of the program's tables holding `rows` consumption rows, whose
// numbers start at `first`.
void MakeMonth(const std::string& path, int rows, int first, const std::string& pragmas = {})
{
    ASSERT_TRUE(CreateDatabaseIfMissing(path));
    ExecOn(path, pragmas + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                  + std::to_string(rows) + ") INSERT INTO dlc_record_xf(skdate, empno, empname, empje01) "
                  "SELECT '2026/11/1', 'E' || (i + " + std::to_string(first) + "), '员工' || (i % 50), '12.5' FROM n");
}

// Whether another program gets a read of the database at once.
bool AnotherProgramReads(const std::string& path)
{
    return AnotherProgramRuns(path, "SELECT count(*) FROM sqlite_master");
}

// The pages of `now` that differ from `before` (page 1 always, pages past
// the shorter file's end too).
uint32_t PagesThatDiffer(const std::string& before, const std::string& now, size_t pageSize)
{
    uint32_t n = 0;
    for (size_t at = 0; at < before.size(); at += pageSize)
        n += at == 0 || at >= now.size() || before.compare(at, pageSize, now, at, pageSize) != 0 ? 1 : 0;
    return n;
}

class PageRestoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir().toStdString();
        live = dir + "/CBC.db";
        snapshot = dir + "/snapshot.db";
    }
    std::string dir, live, snapshot;
};

TEST_F(PageRestoreTest, TheFileComesOutAsTheSnapshotWithItsCountersRaised)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& live, const std::string& snapshot)> make;
    } cases[] = {
        {"one row changed since",
         [](const std::string& live, const std::string& snapshot) {
             MakeMonth(snapshot, 20000, 0);
             fs::copy_file(snapshot, live);
             ExecOn(live, "UPDATE dlc_record_xf SET empname2 = 'x' WHERE id = 777");
         }},
        {"another month",
         [](const std::string& live, const std::string& snapshot) {
             MakeMonth(snapshot, 20000, 0);
             MakeMonth(live, 20000, 50000);
         }},
        {"a snapshot larger than the file",
         [](const std::string& live, const std::string& snapshot) {
             MakeMonth(snapshot, 30000, 0);
             MakeMonth(live, 5000, 0);
         }},
        {"a snapshot smaller than the file",
         [](const std::string& live, const std::string& snapshot) {
             MakeMonth(snapshot, 5000, 0);
             MakeMonth(live, 30000, 0);
             ExecOn(live, "CREATE TABLE dlc_ambiguous(kind INTEGER, empno TEXT, empname TEXT, deptname TEXT)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.make(live, snapshot);
        const std::string before = Bytes(live);
        const std::string wanted = Bytes(snapshot);
        // A connection of another part of the program, open and idle across
        // the restore, holding pages and the schema from before.
        sqlite3* idle = nullptr;
        ASSERT_EQ(sqlite3_open(live.c_str(), &idle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(idle, "SELECT count(*) FROM dlc_record_xf", nullptr, nullptr, nullptr), SQLITE_OK);

        PageRestore pages;
        StoreError error;
        ASSERT_EQ(pages.Begin(live, snapshot, kWait, error), PageRestore::Start::Ready) << error.LogText();
        EXPECT_EQ(pages.LiveHeader(), before.substr(0, 100));
        ASSERT_TRUE(pages.Prepare(dir + "/present.db", error)) << error.LogText();
        EXPECT_TRUE(Bytes(dir + "/present.db") == before);
        EXPECT_EQ(pages.JournalledPages(), PagesThatDiffer(before, wanted, 4096));
        ASSERT_TRUE(pages.Apply(error)) << error.LogText();
        EXPECT_FALSE(fs::exists(live + "-journal"));

        const std::string after = Bytes(live);
        ASSERT_EQ(after.size(), wanted.size());
        // Byte for byte the snapshot, but for the header's counters: the
        // change counter and the schema cookie one past the file's before.
        EXPECT_EQ(Get32(after, 24), Get32(before, 24) + 1);
        EXPECT_EQ(Get32(after, 40), Get32(before, 40) + 1);
        EXPECT_EQ(Get32(after, 92), Get32(after, 24));
        EXPECT_EQ(Get32(after, 28), wanted.size() / 4096);
        std::string masked = after;
        for (const size_t at : {24, 40, 92, 96})
            masked.replace(at, 4, wanted, at, 4);
        EXPECT_TRUE(masked == wanted);
        EXPECT_EQ(Integrity(live), "ok");

        // The idle connection reads the snapshot's rows and schema.
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(idle, "SELECT count(*), max(empno), count(empname2) FROM dlc_record_xf", -1, &stmt,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        const Rows expected = QueryRows(snapshot, "SELECT count(*), max(empno), count(empname2) FROM dlc_record_xf");
        EXPECT_EQ(std::to_string(sqlite3_column_int64(stmt, 0)), expected[0][0]);
        EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), expected[0][1]);
        EXPECT_EQ(std::to_string(sqlite3_column_int64(stmt, 2)), expected[0][2]);
        sqlite3_finalize(stmt);
        EXPECT_EQ(sqlite3_exec(idle, "SELECT count(*) FROM dlc_ambiguous", nullptr, nullptr, nullptr), SQLITE_ERROR);
        sqlite3_close(idle);
    }
}

// Killed after the journal is on disk, whatever of the new pages reached
// the file: the next opening plays the journal back.
TEST_F(PageRestoreTest, AJournalLeftBehindPutsTheFileBackWhateverOfTheNewPagesReachedIt)
{
    MakeMonth(snapshot, 5000, 0);
    MakeMonth(live, 30000, 100000);
    const std::string before = Bytes(live);
    const std::string wanted = Bytes(snapshot);
    std::string journal;
    {
        PageRestore pages;
        StoreError error;
        ASSERT_EQ(pages.Begin(live, snapshot, kWait, error), PageRestore::Start::Ready) << error.LogText();
        ASSERT_TRUE(pages.Prepare({}, error)) << error.LogText();
        journal = Bytes(live + "-journal");
    }   // never applied: the journal goes, the file is as it was
    EXPECT_FALSE(fs::exists(live + "-journal"));
    EXPECT_TRUE(Bytes(live) == before);
    ASSERT_GT(journal.size(), 512u);

    const struct {
        const char* name;
        double written;   // the share of the snapshot's pages in the file
        bool trimmed;     // cut to the snapshot's size
    } cases[] = {
        {"no page written", 0, false},
        {"some pages written", 0.4, false},
        {"every page written", 1, false},
        {"every page written and the file cut", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = before;
        const size_t end = static_cast<size_t>(static_cast<double>(wanted.size()) * c.written) / 4096 * 4096;
        file.replace(0, end, wanted, 0, end);
        if (c.trimmed)
            file.resize(wanted.size());
        const std::string killed = dir + "/killed.db";
        WriteBytes(killed, file);
        WriteBytes(killed + "-journal", journal);
        EXPECT_EQ(Integrity(killed), "ok");
        EXPECT_TRUE(Bytes(killed) == before);
        EXPECT_FALSE(fs::exists(killed + "-journal"));
    }
}

TEST_F(PageRestoreTest, TheLockHoldsFromTheFirstStepToTheLast)
{
    MakeMonth(snapshot, 3000, 0);
    MakeMonth(live, 3000, 9000);
    const std::string before = Bytes(live);
    {
        PageRestore pages;
        StoreError error;
        ASSERT_EQ(pages.Begin(live, snapshot, kWait, error), PageRestore::Start::Ready) << error.LogText();
        EXPECT_FALSE(AnotherProgramReads(live));
        ASSERT_TRUE(pages.Prepare(dir + "/present.db", error)) << error.LogText();
        EXPECT_FALSE(AnotherProgramReads(live));   // copying the file did not end the lock
    }
    EXPECT_TRUE(AnotherProgramReads(live));
    EXPECT_TRUE(Bytes(live) == before);

    PageRestore pages;
    StoreError error;
    ASSERT_EQ(pages.Begin(live, snapshot, kWait, error), PageRestore::Start::Ready) << error.LogText();
    ASSERT_TRUE(pages.Prepare({}, error)) << error.LogText();
    ASSERT_TRUE(pages.Apply(error)) << error.LogText();
    EXPECT_TRUE(AnotherProgramReads(live));
    EXPECT_EQ(QueryRows(live, "SELECT min(empno) FROM dlc_record_xf"),
              QueryRows(snapshot, "SELECT min(empno) FROM dlc_record_xf"));
}

TEST_F(PageRestoreTest, WhereThePageCopyDoesNotApplyNothingIsTouched)
{
    const struct {
        const char* name;
        std::string livePragmas, snapshotPragmas;
    } cases[] = {
        {"a database in WAL mode", "PRAGMA journal_mode=WAL;", ""},
        {"a snapshot in WAL mode", "", "PRAGMA journal_mode=WAL;"},
        {"pages of another size", "", "PRAGMA page_size=8192; VACUUM;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MakeMonth(live, 3000, 0, c.livePragmas);
        MakeMonth(snapshot, 3000, 5000, c.snapshotPragmas);
        const std::string before = Bytes(live);
        PageRestore pages;
        StoreError error;
        EXPECT_EQ(pages.Begin(live, snapshot, kWait, error), PageRestore::Start::Unavailable);
        EXPECT_FALSE(error.failed());
        EXPECT_TRUE(AnotherProgramReads(live));
        EXPECT_TRUE(Bytes(live) == before);
        EXPECT_FALSE(fs::exists(live + "-journal"));
    }
}

}  // namespace
}  // namespace vornicle::test
