// The history of the database: snapshots taken, listed newest first, pruned
// to their limits, and restored exactly.
#include "store/history.h"
#include "store_test_support.h"

#include <QRegularExpression>
#include <filesystem>
#include <fstream>

using namespace vornicle;
using namespace vornicle::test;

namespace {

namespace fs = std::filesystem;

class HistoryTest : public StoreTest {
protected:
    std::string home() const { return fs::path(path).parent_path().string(); }

    Snapshot take(History& history, const std::string& action)
    {
        StoreError error;
        auto s = history.Take(path, action, error);
        EXPECT_TRUE(s.has_value()) << error.Text();
        return s.value_or(Snapshot{});
    }

    Rows everything() { return Query("select * from dlc_record_xf order by id"); }
    Rows people() { return Query("select * from hr_employee order by id"); }
};

TEST_F(HistoryTest, SnapshotsAreListedNewestFirstWithTheirCounts)
{
    History history(home());
    EXPECT_TRUE(history.List().empty());
    take(history, "保存消费数据前");
    SaveConsumption({Consumption("1001", "张三", "食堂"), Consumption("1002", "李四", "后勤")});
    Exec("insert into hr_employee(empno,empname) values ('1001','张三')");
    take(history, "标识重复数据前");

    const std::vector<Snapshot> all = history.List();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, 2);
    EXPECT_EQ(all[0].action, "标识重复数据前");
    EXPECT_EQ(all[0].consumptionRows, 2);
    EXPECT_EQ(all[0].registerRows, 1);
    EXPECT_EQ(all[1].id, 1);
    EXPECT_EQ(all[1].action, "保存消费数据前");
    EXPECT_EQ(all[1].consumptionRows, 0);
    EXPECT_EQ(all[1].registerRows, 0);
    EXPECT_GT(all[0].bytes, 0u);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(QString::fromStdString(all[0].time))
                    .hasMatch())
        << all[0].time;
    ASSERT_TRUE(history.Find(1).has_value());
    EXPECT_FALSE(history.Find(3).has_value());
}

TEST_F(HistoryTest, RestoreBringsBackEveryRowExactly)
{
    SaveConsumption({Consumption("1001", "张三", "食堂", "1001", "张三", "食堂", "重复"),
                     Consumption("", "", "", "", "", "", ""), Consumption("001", "王五\t", "后勤")});
    Exec("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')");
    const Rows before = everything();
    const Rows peopleBefore = people();
    History history(home());
    const Snapshot s = take(history, "保存消费数据前");

    Exec("delete from dlc_record_xf");
    Exec("insert into dlc_record_xf(empno) values ('9999')");
    Exec("delete from hr_employee");
    store.Close();
    StoreError error;
    ASSERT_TRUE(history.Restore(s.id, path, error)) << error.Text();
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(people(), peopleBefore);
    // The store's own connection sees the restored rows.
    EXPECT_EQ(store.TableRowCount("dlc_record_xf"), 3);

    // A database deleted by accident comes back too.
    ASSERT_EQ(store.Connect(path + ".elsewhere"), 0);
    fs::remove(path);
    ASSERT_TRUE(history.Restore(s.id, path, error)) << error.Text();
    EXPECT_EQ(everything(), before);

    EXPECT_FALSE(history.Restore(42, path, error));
    EXPECT_EQ(error.kind, StoreErrorKind::NoSnapshot);
    EXPECT_EQ(error.Text().rfind("没有这个历史快照", 0), 0u) << error.Text();
}

TEST_F(HistoryTest, OldSnapshotsGoByCountAndByDiskBudgetTheNewestStays)
{
    struct Case {
        size_t keep;
        uint64_t budget;
        std::vector<int64_t> left;
    } cases[] = {
        {3, History::kDefaultBudgetBytes, {5, 4, 3}},
        {20, 1, {5}},   // not even one fits: the newest is kept all the same
        {20, History::kDefaultBudgetBytes, {5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        const std::string dir = makeTempDir().toStdString();
        fs::copy_file(path, dir + "/CBC.db");
        History history(dir, c.keep, c.budget);
        StoreError error;
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(history.Take(dir + "/CBC.db", "保存人事资料前", error)) << error.Text();
        std::vector<int64_t> left;
        for (const Snapshot& s : history.List())
            left.push_back(s.id);
        EXPECT_EQ(left, c.left) << c.keep << " " << c.budget;
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(history.Directory())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 2 * c.left.size()) << "removed snapshots leave no files";
    }
}

TEST_F(HistoryTest, ASnapshotSeesOnlyCommittedRowsWhileAnotherProgramWrites)
{
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; insert into dlc_record_xf(empno) values ('2002');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    History history(home());
    const Snapshot s = take(history, "保存消费数据前");
    EXPECT_EQ(s.consumptionRows, 1);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST_F(HistoryTest, ASnapshotThatCannotBeTakenSaysWhyAndLeavesNothing)
{
    // A file where the history folder should be: the folder cannot be made
    // (this holds for every user, root included).
    const std::string dir = makeTempDir().toStdString();
    fs::copy_file(path, dir + "/CBC.db");
    std::ofstream(dir + "/history") << "in the way";
    History blocked(dir);
    StoreError error;
    EXPECT_FALSE(blocked.Take(dir + "/CBC.db", "保存消费数据前", error));
    EXPECT_EQ(error.kind, StoreErrorKind::History);
    EXPECT_EQ(error.Text().rfind("无法保存历史快照", 0), 0u) << error.Text();

    History history(home());
    EXPECT_FALSE(history.Take(home() + "/missing.db", "保存消费数据前", error));
    EXPECT_EQ(error.kind, StoreErrorKind::Missing);
    EXPECT_TRUE(fs::is_empty(history.Directory()));
}

TEST_F(HistoryTest, LeftoversOfAKilledSnapshotAreRemovedOnceStale)
{
    History history(home());
    take(history, "保存消费数据前");
    const fs::path stale = fs::path(history.Directory()) / "000007.db.part";
    const fs::path fresh = fs::path(history.Directory()) / "000008.db.part";
    const fs::path foreign = fs::path(history.Directory()) / "notes.part";
    for (const fs::path& p : {stale, fresh, foreign})
        std::ofstream(p) << "x";
    for (const fs::path& p : {stale, foreign})
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
    const Snapshot s = take(history, "保存消费数据前");
    EXPECT_EQ(s.id, 9);   // numbers of unfinished snapshots are not reused
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));     // may still be being written
    EXPECT_TRUE(fs::exists(foreign));   // not ours
}

}  // namespace
