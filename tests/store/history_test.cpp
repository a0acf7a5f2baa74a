// The history of the database: snapshots taken, listed newest first, pruned
// to their limits without losing the way back, checked and restored exactly.
#include "base/utf8_path.h"
#include "store/history.h"
#include "store_test_support.h"
#include "test_system.h"

#include <QRegularExpression>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>


using namespace vornicle;
using namespace vornicle::test;

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string FileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names only, sorted, so two listings compare directly to catch files added or left behind.
std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

class HistoryTest : public StoreTest {
protected:
    // The database's folder, under which the history keeps its snapshots.
    std::string home() const { return fs::path(path).parent_path().string(); }

    // A failed snapshot records a test failure and returns an empty Snapshot, so later checks fail
    // rather than the test reading an empty optional.
    Snapshot take(History& history, const std::string& action, SnapshotKind kind = SnapshotKind::Routine)
    {
        StoreError error;
        auto s = history.Take(path, action, error, kind);
        EXPECT_TRUE(s.has_value()) << error.Text();
        return s.value_or(Snapshot{});
    }

    // A committed change, so that the next snapshot has a new state to keep.
    void change() { Exec("insert into dlc_record_xf(empno) values ('" + std::to_string(++changes_) + "')"); }

    // Ids in the order List gives them, newest first.
    std::vector<int64_t> ids(const History& history) const
    {
        std::vector<int64_t> out;
        for (const Snapshot& s : history.List())
            out.push_back(s.id);
        return out;
    }

    // The database copy of snapshot id, padded to at least six digits: id 7 gives 000007.db, while
    // longer numbers appear in full.
    static std::string copyOf(const History& history, int64_t id)
    {
        char name[32];
        std::snprintf(name, sizeof name, "%06lld.db", static_cast<long long>(id));
        return history.Directory() + "/" + name;
    }

    // Both read in id order so comparisons of whole tables are stable.
    Rows everything() { return Query("select * from dlc_record_xf order by id"); }
    Rows people() { return Query("select * from hr_employee order by id"); }

    // Counts changes, giving each inserted row a new number so every committed state differs.
    int changes_ = 0;
};

// The first snapshot is taken of empty tables, the second after two consumption rows and one
// person are stored.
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
    // Newest first, with ids counting from 1.
    EXPECT_EQ(all[0].id, 2);
    EXPECT_EQ(all[0].action, "标识重复数据前");
    EXPECT_EQ(all[0].consumptionRows, 2);
    EXPECT_EQ(all[0].registerRows, 1);
    EXPECT_TRUE(all[0].described);
    EXPECT_EQ(all[1].id, 1);
    EXPECT_EQ(all[1].action, "保存消费数据前");
    EXPECT_EQ(all[1].consumptionRows, 0);
    EXPECT_EQ(all[1].registerRows, 0);
    EXPECT_GT(all[0].bytes, 0u);
    // The time is a date and a time to the second, nineteen characters.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(QString::fromStdString(all[0].time))
                    .hasMatch())
        << all[0].time;
    ASSERT_TRUE(history.Find(1).has_value());
    EXPECT_FALSE(history.Find(3).has_value());

    // The space used is the sum of both snapshots; the free space must be known.
    const HistoryUsage usage = history.Usage();
    EXPECT_EQ(usage.snapshotBytes, all[0].bytes + all[1].bytes);
    EXPECT_TRUE(usage.freeBytes.has_value());
}

TEST_F(HistoryTest, RestoreBringsBackEveryRowExactlyAndKeepsThePresentState)
{
    // A tab inside a name, a row of empty fields and a leading zero check that the restore keeps
    // every value exactly.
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
    const Rows present = everything();
    // The store's connection is closed before the restore replaces the file.
    store.Close();
    StoreError error;
    std::optional<Snapshot> kept;
    ASSERT_TRUE(history.Restore(s.id, path, true, error, &kept)) << error.Text();
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(people(), peopleBefore);
    // The store's own connection sees the restored rows.
    EXPECT_EQ(store.TableRowCount("dlc_record_xf"), 3);
    // The state it replaced is the newest snapshot, a month's.
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->action, "恢复历史快照前");
    EXPECT_EQ(kept->kind, SnapshotKind::Month);
    EXPECT_EQ(history.List().front().id, kept->id);
    // The copy kept by the restore holds the rows that were present before it.
    EXPECT_EQ(QueryRows(copyOf(history, kept->id), "select * from dlc_record_xf order by id"), present);

    // A database deleted by accident comes back too.
    ASSERT_EQ(store.Connect(path + ".elsewhere"), 0);
    fs::remove(path);
    ASSERT_TRUE(history.Restore(s.id, path, true, error)) << error.Text();
    EXPECT_EQ(everything(), before);

    // An unknown id fails as NoSnapshot, and the text starts with the message for a missing
    // snapshot (rfind at 0 tests the start).
    EXPECT_FALSE(history.Restore(42, path, true, error));
    EXPECT_EQ(error.kind, StoreErrorKind::NoSnapshot);
    EXPECT_EQ(error.Text().rfind("没有这个历史快照", 0), 0u) << error.Text();
}

// Pruning keeps the newest keep snapshots plus up to five Month ones, and under a budget drops
// routine snapshots first, then the oldest months, never the newest.
TEST_F(HistoryTest, PruningKeepsTheLastMonthsAndTheSnapshotBeingRestored)
{
    const auto R = SnapshotKind::Routine;
    const auto M = SnapshotKind::Month;
    struct Case {
        const char* name;
        size_t keep;
        double budgetInSnapshots;          // 0: the default 2 GB
        std::vector<SnapshotKind> kinds;   // taken oldest first, ids 1..n
        // Example, months besides the count: keep 2 with kinds M R M R R R keeps 6 and 5 by count
        // and the Month snapshots 3 and 1, giving {6, 5, 3, 1}.
        std::vector<int64_t> left;         // newest first
    } cases[] = {
        {"by count", 3, 0, {R, R, R, R, R}, {5, 4, 3}},
        {"months besides the count", 2, 0, {M, R, M, R, R, R}, {6, 5, 3, 1}},
        {"only the last five months", 1, 0, {M, M, M, M, M, M, M, R}, {8, 7, 6, 5, 4, 3}},
        {"everything fits", 20, 0, {R, M, R, R, R}, {5, 4, 3, 2, 1}},
        {"budget: routine ones go first", 20, 3.5, {M, R, M, R, R}, {5, 3, 1}},
        {"budget: then the oldest months", 20, 2.5, {M, R, M, R, R}, {5, 3}},
        {"not even one fits: the newest stays", 20, 0.01, {M, R, M}, {3}},
    };
    for (const Case& c : cases) {
        const std::string dir = makeTempDir().toStdString();
        const std::string db = dir + "/CBC.db";
        fs::copy_file(path, db);
        // A month of rows in the copy, so that Month snapshots stay Month.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
        // The size before any snapshot; a budget of 3.5 such sizes leaves room for three copies,
        // 2.5 for two.
        const uint64_t size = fs::file_size(db);
        // A budgetInSnapshots of 0 picks the default budget.
        History history(dir, c.keep,
                        c.budgetInSnapshots > 0 ? static_cast<uint64_t>(c.budgetInSnapshots * static_cast<double>(size))
                                                : History::kDefaultBudgetBytes);
        StoreError error;
        for (const SnapshotKind kind : c.kinds) {
            ASSERT_EQ(sqlite3_exec(other, "insert into dlc_record_xf(empno) values ('1')", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            ASSERT_TRUE(history.Take(db, "保存消费数据前", error, kind)) << error.Text();
        }
        sqlite3_close(other);
        EXPECT_EQ(ids(history), c.left) << c.name;
        // Every snapshot is a database copy and a description, two files, so pruned ones must
        // leave none.
        EXPECT_EQ(FilesIn(history.Directory()).size(), 2 * c.left.size()) << c.name << ": removed ones leave no files";
    }

    // The snapshot being restored stays whatever its age.
    History all(home());
    for (int i = 0; i < 3; ++i) {
        change();
        take(all, "按编号匹配前");
    }
    History two(home(), 2);
    // Prune(1) protects snapshot 1 as the one being restored, so all three stay though the limit
    // is two; Prune() then removes it.
    two.Prune(1);
    EXPECT_EQ(ids(two), (std::vector<int64_t>{3, 2, 1}));
    two.Prune();
    EXPECT_EQ(ids(two), (std::vector<int64_t>{3, 2}));
}

// A snapshot taken before the month was replaced while no month was stored
// holds nothing to come back to: it is kept as a routine one and takes none
// of the five places of the months.
TEST_F(HistoryTest, ASnapshotOfAnEmptyMonthTakesNoMonthPlace)
{
    // With keep 1 only the newest routine snapshot stays by count; everything else stays only as a
    // Month snapshot.
    History history(home(), 1);
    take(history, "清空消费数据前", SnapshotKind::Month);   // 1: the table empty
    for (int i = 0; i < 4; ++i) {                           // 2..5: months
        change();
        take(history, "保存消费数据前", SnapshotKind::Month);
    }
    change();
    take(history, "按编号匹配前");                          // 6
    // Were 1 a month, it would be the fifth month kept.
    ASSERT_EQ(ids(history), (std::vector<int64_t>{6, 5, 4, 3, 2}));
    for (const Snapshot& s : history.List())
        EXPECT_EQ(s.kind, s.id == 6 ? SnapshotKind::Routine : SnapshotKind::Month) << s.id;
}

// Restoring the oldest snapshot of a full history must work even though the restore's own snapshot
// makes one too many.
TEST_F(HistoryTest, TheOldestSnapshotOfAFullHistoryRestores)
{
    // Routine snapshots only: nothing but the restore itself keeps the
    // oldest one once the restore's own snapshot is taken.
    History history(home(), 3);
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    const Rows oldest = everything();
    for (int i = 0; i < 4; ++i) {
        take(history, "按编号匹配前");
        change();
    }
    // Keep 3 of four snapshots leaves {4, 3, 2}.
    ASSERT_EQ(ids(history), (std::vector<int64_t>{4, 3, 2}));
    const int64_t id = 2;
    // Snapshot 2 came after one change, so it holds the saved row and one more: 2 rows.
    ASSERT_EQ(QueryRows(copyOf(history, id), "select count(*) from dlc_record_xf"), (Rows{{"2"}}));
    store.Close();
    StoreError error;
    ASSERT_TRUE(history.Restore(id, path, true, error)) << error.Text();
    EXPECT_EQ(everything().size(), 2u);
    EXPECT_EQ(everything().front(), oldest.front());
    // The restore added 5 and kept 2, which it was restoring, beyond the limit of three.
    EXPECT_EQ(ids(history), (std::vector<int64_t>{5, 4, 3, 2}));
    EXPECT_EQ(history.List().front().action, "恢复历史快照前");
}

TEST_F(HistoryTest, AStateAlreadyInTheNewestSnapshotIsNotCopiedAgain)
{
    History history(home());
    const Snapshot first = take(history, "按编号匹配前");
    const Snapshot again = take(history, "按姓名匹配前");
    // The same state returns the existing snapshot's id rather than a second copy.
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(ids(history), (std::vector<int64_t>{1}));

    change();
    EXPECT_EQ(take(history, "按姓名匹配前").id, 2);

    // A restore writes the file: the restored state is a new one.
    store.Close();
    StoreError error;
    ASSERT_TRUE(history.Restore(1, path, true, error)) << error.Text();
    const int64_t beforeRestore = history.List().front().id;
    // The restore wrote the file, so the next snapshot is a new one numbered after the newest.
    EXPECT_EQ(take(history, "按编号匹配前").id, beforeRestore + 1);
}

TEST_F(HistoryTest, APendingSnapshotIsListedOnlyOnceKept)
{
    History history(home());
    StoreError error;
    // A copy made but not yet kept is pending: it is not listed, and Discard removes its files.
    auto dropped = history.Copy(path, "按编号匹配前", SnapshotKind::Routine, error);
    ASSERT_TRUE(dropped.has_value()) << error.Text();
    EXPECT_TRUE(history.List().empty());
    history.Discard(*dropped);
    EXPECT_TRUE(FilesIn(history.Directory()).empty());

    auto kept = history.Copy(path, "按编号匹配前", SnapshotKind::Routine, error);
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(history.Keep(*kept, error)) << error.Text();
    EXPECT_EQ(ids(history), std::vector<int64_t>{kept->snapshot.id});
    // Remove takes a kept snapshot back out, files included.
    history.Remove(kept->snapshot.id);   // its change did not commit
    EXPECT_TRUE(FilesIn(history.Directory()).empty());
}

TEST_F(HistoryTest, ABrokenSnapshotIsRefusedBeforeAnythingIsReplaced)
{
    SaveConsumption({Consumption("1001", "张三", "食堂"), Consumption("1002", "李四", "后勤")});
    History history(home());
    const Snapshot good = take(history, "保存消费数据前");
    change();
    // Snapshot 1's copy and description are saved as bytes so each case starts from them.
    const fs::path copy = fs::path(history.Directory()) / "000001.db";
    const fs::path info = fs::path(history.Directory()) / "000001.txt";
    const std::string goodCopy = FileBytes(copy);
    const std::string goodInfo = FileBytes(info);

    // Statements run on the copy, each on a connection of its own.
    const auto onCopy = [&copy](std::vector<std::string> statements) {
        return [&copy, statements] {
            for (const std::string& statement : statements) {
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open(base::Utf8Text(copy).c_str(), &db), SQLITE_OK);
                EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
                sqlite3_close(db);
            }
        };
    };
    // The description with field `field` (0: time) replaced.
    const auto describedAs = [&info, &goodInfo](size_t field, const char* value) {
        // Splits the description's first line at tabs, replaces one field and writes the line
        // back; fields are time, action, consumption count, register count, then the rest.
        return [&info, &goodInfo, field, value] {
            std::vector<std::string> fields;
            std::string line = goodInfo.substr(0, goodInfo.find('\n'));
            for (size_t from = 0, tab;; from = tab + 1) {
                tab = line.find('\t', from);
                fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
                if (tab == std::string::npos)
                    break;
            }
            fields.at(field) = value;
            std::string text;
            for (const std::string& f : fields)
                text += (text.empty() ? "" : "\t") + f;
            std::ofstream(info, std::ios::binary | std::ios::trunc) << text << '\n';
        };
    };
    // The consumption table with its fields in another order or with another one.
    const auto rebuilt = [&onCopy](const char* fields) {
        return onCopy({"drop table dlc_record_xf", std::string("create table dlc_record_xf (") + fields + ")"});
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* reason;   // the reason starts so
    } cases[] = {
        {"an empty file", [&] { std::ofstream(copy, std::ios::trunc); }, "不是本程序的数据库"},
        {"a trigger that empties the register",
         onCopy({"create trigger wipe after insert on dlc_record_xf begin delete from hr_employee; end"}),
         "数据库结构不符：有触发器wipe"},
        {"a view in a table's place",
         onCopy({"drop table cf", "create view cf as select empno, empname from hr_employee"}),
         "数据库结构不符：cf是视图，应为表"},
        {"two fields swapped",
         rebuilt("id INTEGER PRIMARY KEY AUTOINCREMENT, skdate TEXT, sktime TEXT, empname TEXT, empno TEXT, deptname "
                 "TEXT, empje01 TEXT, card TEXT, empno1 TEXT, empname2 TEXT, deptname2 TEXT, cf TEXT"),
         "数据库结构不符：表dlc_record_xf的第4个字段为empname，应为empno"},
        {"a field between them",
         rebuilt("id INTEGER PRIMARY KEY AUTOINCREMENT, skdate TEXT, note TEXT, sktime TEXT, empno TEXT, empname TEXT, "
                 "deptname TEXT, empje01 TEXT, card TEXT, empno1 TEXT, empname2 TEXT, deptname2 TEXT, cf TEXT"),
         "数据库结构不符：表dlc_record_xf的第3个字段为note，应为sktime"},
        {"a field after them",
         rebuilt("id INTEGER PRIMARY KEY AUTOINCREMENT, skdate TEXT, sktime TEXT, empno TEXT, empname TEXT, "
                 "deptname TEXT, empje01 TEXT, card TEXT, empno1 TEXT, empname2 TEXT, deptname2 TEXT, cf TEXT, note"),
         "数据库结构不符：表dlc_record_xf多出字段note"},
        {"a number where text belongs",
         onCopy({"drop table hr_employee", "create table hr_employee (id INTEGER PRIMARY KEY AUTOINCREMENT, empno "
                                           "INTEGER, empname TEXT, deptname TEXT, cardtype TEXT)"}),
         "数据库结构不符：表hr_employee的字段empno类型为INTEGER，应为TEXT"},
        {"an id that is not the key",
         onCopy({"drop table hr_employee",
                 "create table hr_employee (id INTEGER, empno TEXT, empname TEXT, deptname TEXT, cardtype TEXT)"}),
         "数据库结构不符：表hr_employee的字段id不是主键"},
        {"an index that lacks rows of its table",
         onCopy({"create index spoiled on dlc_record_xf(empno)",
                 "pragma writable_schema=on; update sqlite_master set sql='CREATE INDEX spoiled ON "
                 "dlc_record_xf(empname)' where name='spoiled'"}),
         "数据库文件已损坏"},
        {"a register count that differs from its description", describedAs(3, "5"), "记录数与历史记录不符"},
        {"not a database", [&] { std::ofstream(copy, std::ios::trunc) << std::string(8192, 'x'); }, "不是数据库文件"},
        {"another program's database",
         [&] {
             fs::remove(copy);
             sqlite3* db = nullptr;
             sqlite3_open(base::Utf8Text(copy).c_str(), &db);
             sqlite3_exec(db, "create table notes(x)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "不是本程序的数据库，缺少表dlc_record_xf"},
        {"a table without its fields",
         [&] {
             sqlite3* db = nullptr;
             sqlite3_open(base::Utf8Text(copy).c_str(), &db);
             sqlite3_exec(db, "alter table dlc_record_xf drop column card", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "数据库结构不符：缺少表dlc_record_xf的字段card"},
        {"a damaged page",
         [&] {
             std::string bytes = goodCopy;
             const size_t page = 4096;
             // Overwrites the file's second 4096-byte block, leaving the header intact.
             for (size_t i = 1 * page; i < 2 * page && i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>(0xA5);
             std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
         },
         "数据库文件已损坏"},
        {"counts that differ from its description",
         [&] {
             std::string text = goodInfo;
             // The first \t2\t is the consumption count of the two saved rows, replaced by 7.
             text.replace(text.find("\t2\t"), 3, "\t7\t");
             std::ofstream(info, std::ios::binary | std::ios::trunc) << text;
         },
         "记录数与历史记录不符"},
    };
    // The store's connection is closed so only the restore touches the database file.
    store.Close();
    for (const Case& c : cases) {
        // Each case starts from the intact copy and description, then spoils one thing.
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << goodCopy;
        std::ofstream(info, std::ios::binary | std::ios::trunc) << goodInfo;
        c.spoil();
        // The database bytes and history file names before the restore, so the checks below prove
        // it was refused before anything changed.
        const std::string database = FileBytes(path);
        const std::set<std::string> files = FilesIn(history.Directory());
        StoreError error;
        EXPECT_FALSE(history.Restore(good.id, path, true, error)) << c.name;
        EXPECT_EQ(error.kind, StoreErrorKind::SnapshotDamaged) << c.name;
        // rfind at 0 checks the reason starts with the expected text; more detail may follow.
        EXPECT_EQ(error.detail.rfind(c.reason, 0), 0u) << c.name << ": " << error.detail;
        EXPECT_TRUE(FileBytes(path) == database) << c.name << ": the database is untouched";
        EXPECT_EQ(FilesIn(history.Directory()), files) << c.name << ": the history is untouched";
    }
    // The intact copy restores.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << goodCopy;
    std::ofstream(info, std::ios::binary | std::ios::trunc) << goodInfo;
    StoreError error;
    EXPECT_TRUE(history.Restore(good.id, path, true, error)) << error.Text();
}

TEST_F(HistoryTest, DescriptionsAreReadAsDataNotTrusted)
{
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    History history(home());
    take(history, "保存消费数据前");
    const fs::path info = fs::path(history.Directory()) / "000001.txt";
    const std::string good = FileBytes(info);
    // Everything from the second tab on: counts, kind and state, reused with a replaced action.
    const std::string tail = good.substr(good.find('\t', good.find('\t') + 1));   // TAB counts TAB kind TAB state
    const std::string time = good.substr(0, good.find('\t'));
    // 150 characters; the listing shows the first 100.
    const std::string longAction(150, 'a');

    struct Case {
        const char* name;
        std::optional<std::string> text;   // none: the file is missing
        std::string action;                // as listed
        bool described;
    } cases[] = {
        {"missing", std::nullopt, "说明缺失", false},
        {"garbage", "garbage\n", "说明缺失", false},
        {"invalid UTF-8", time + "\t\xff\xfe\x80" + tail, "说明缺失", false},
        {"a 20 MB action", time + "\t" + std::string(20 << 20, 'x') + tail, "说明缺失", false},
        {"no line end", time + "\t保存消费数据前\t1\t0", "说明缺失", false},
        {"a malformed count", time + "\t保存消费数据前\t1x\t0\n", "说明缺失", false},
        {"a long action", time + "\t" + longAction + tail, std::string(100, 'a'), true},
        {"the four fields of older descriptions", time + "\t保存消费数据前\t1\t0\n", "保存消费数据前", true},
    };
    for (const Case& c : cases) {
        // Each case removes the description and, unless it is the missing case, writes its own
        // text.
        fs::remove(info);
        if (c.text)
            std::ofstream(info, std::ios::binary) << *c.text;
        const std::vector<Snapshot> all = history.List();
        ASSERT_EQ(all.size(), 1u) << c.name << ": still listed";
        EXPECT_EQ(all[0].action, c.action) << c.name;
        EXPECT_EQ(all[0].described, c.described) << c.name;
        // Counts come from the copy when the description cannot tell them.
        EXPECT_EQ(all[0].consumptionRows, 1) << c.name;
        EXPECT_EQ(all[0].registerRows, 0) << c.name;
        // The time is listed in its 19-character form even when the description is unreadable.
        EXPECT_EQ(all[0].time.size(), 19u) << c.name;
        EXPECT_TRUE(history.Find(1).has_value()) << c.name;
    }
    // A snapshot without its description restores.
    fs::remove(info);
    // A change so the restore has something different to undo.
    change();
    store.Close();
    StoreError error;
    ASSERT_TRUE(history.Restore(1, path, true, error)) << error.Text();
    EXPECT_EQ(everything().size(), 1u);

    // Counts that cannot be read are not 0.
    std::ofstream(fs::path(history.Directory()) / "000001.db", std::ios::trunc) << std::string(4096, 'x');
    const auto unreadable = history.Find(1);
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_FALSE(unreadable->consumptionRows.has_value());
    EXPECT_FALSE(unreadable->registerRows.has_value());
}

// Another connection holds a write transaction with an uncommitted row; the snapshot sees only the
// one committed row.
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

// A change takes its snapshot holding its write lock. Taking it must not
// end that lock (the file is looked at through the engine, never opened a
// second time and closed, which ends every lock the process holds on it),
// or another program could write between the snapshot and the change.
TEST_F(HistoryTest, TakingASnapshotInsideAChangeKeepsTheChangesLock)
{
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    const std::string write = "BEGIN IMMEDIATE; ROLLBACK;";
    // Before the change another program can take the write lock.
    ASSERT_TRUE(AnotherProgramRuns(path, write));
    History history(home());
    ASSERT_TRUE(store.Begin());
    StoreError error;
    auto pending = history.Copy(path, "保存消费数据前", SnapshotKind::Month, error);
    ASSERT_TRUE(pending.has_value()) << error.Text();
    EXPECT_TRUE(pending->copied);
    // After the copy the change's lock still blocks the other program.
    EXPECT_FALSE(AnotherProgramRuns(path, write));
    history.Discard(*pending);
    ASSERT_TRUE(store.Rollback());
    // Once the change is rolled back the other program can write again.
    EXPECT_TRUE(AnotherProgramRuns(path, write));
}

// Inside a change, before it writes, the snapshot is the file as it lies,
// read through the change's own connection: byte for byte the committed
// database, taken without ending the change's lock, and it brings the
// state before the change back.
TEST_F(HistoryTest, ASnapshotInsideAChangeIsTheCommittedFileUnderTheChangesLock)
{
    SaveConsumption({Consumption("1001", "张三", "食堂"), Consumption("1002", "李四", "财务")});
    const std::string committed = FileBytes(path);
    const std::string write = "BEGIN IMMEDIATE; ROLLBACK;";
    History history(home());
    ASSERT_TRUE(store.Begin());
    StoreError error;
    // The copy is read through the store's own connection inside its transaction, before the
    // update below writes.
    auto pending = history.CopyInTransaction(path, store, "按编号匹配前", SnapshotKind::Routine, error);
    ASSERT_TRUE(pending.has_value()) << error.Text();
    EXPECT_TRUE(pending->copied);
    EXPECT_EQ(pending->snapshot.consumptionRows, 2);
    EXPECT_FALSE(AnotherProgramRuns(path, write));
    Exec("update dlc_record_xf set empno1=empno");
    ASSERT_TRUE(history.Keep(*pending, error)) << error.Text();
    ASSERT_TRUE(store.Commit());
    // The kept copy equals the committed file byte for byte, though an uncommitted write followed
    // it.
    EXPECT_EQ(FileBytes(copyOf(history, pending->snapshot.id)), committed);

    ASSERT_TRUE(history.Restore(pending->snapshot.id, path, true, error)) << error.Text();
    // The restore brings back the rows before the update: empno1 unset in both.
    EXPECT_EQ(QueryRows(path, "select count(*), count(empno1) from dlc_record_xf"), (Rows{{"2", "0"}}));
}

// The store gives its file for a snapshot only where it is the committed
// state of that very database: inside its write transaction, before the
// first write.
TEST_F(HistoryTest, TheStoreGivesItsFileOnlyBeforeItsTransactionWrites)
{
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    const std::string other = home() + "/other.db";
    fs::copy_file(path, other);
    struct Case {
        const char* name;
        bool begin;
        const char* write;
        bool samePath;
        bool given;
    };
    // Only inside a transaction, before any write, on the store's own file, is the header given;
    // the copy needs the transaction and no write, whichever path is asked about.
    for (const Case& c : {Case{"outside a transaction", false, nullptr, true, false},
                          Case{"inside, unwritten", true, nullptr, true, true},
                          Case{"another file", true, nullptr, false, false},
                          Case{"after a write", true, "insert into cf(empno) values ('1')", true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.begin) {
            ASSERT_TRUE(store.Begin());
        }
        if (c.write)
            Exec(c.write);
        std::string header;
        EXPECT_EQ(store.ReadCommittedHeader(c.samePath ? path : other, header), c.given);
        if (c.given) {
            // The first 16 bytes are the SQLite header string with its closing NUL.
            EXPECT_EQ(header.substr(0, 16), std::string("SQLite format 3", 16));
        }
        StoreError error;
        const std::string part = home() + "/copy.part";
        EXPECT_EQ(store.CopyCommittedFile(part, error), c.begin && !c.write);
        // The error code keeps remove from throwing when no copy was written.
        std::error_code ignored;
        fs::remove(part, ignored);
        if (c.begin) {
            ASSERT_TRUE(store.Rollback());
        }
    }
}

TEST_F(HistoryTest, ASnapshotThatCannotBeTakenSaysWhyAndLeavesNothing)
{
    // A file where the history folder should be (this holds for every
    // user, root included).
    const std::string dir = makeTempDir().toStdString();
    fs::copy_file(path, dir + "/CBC.db");
    // A plain file named history blocks the folder, which no permission can get round.
    std::ofstream(dir + "/history") << "in the way";
    History blocked(dir);
    StoreError error;
    EXPECT_FALSE(blocked.Take(dir + "/CBC.db", "保存消费数据前", error));
    EXPECT_EQ(error.kind, StoreErrorKind::History);
    EXPECT_EQ(error.detail, "history 不是文件夹");
    EXPECT_EQ(error.Text(), "无法保存历史快照（history 不是文件夹）");

    History history(home());
    // A missing database fails as Missing and leaves the history folder empty.
    EXPECT_FALSE(history.Take(home() + "/missing.db", "保存消费数据前", error));
    EXPECT_EQ(error.kind, StoreErrorKind::Missing);
    EXPECT_TRUE(fs::is_empty(history.Directory()));
}

// A FIFO or a folder where a snapshot's file should be is never waited on:
// the snapshot is listed without its description, or not at all, and the
// listing, a search and a restore end at once.
TEST_F(HistoryTest, FilesThatAreNotRegularAreNeverWaitedOn)
{
    if (!test::MakeFifo(home() + "/probe.fifo"))
        GTEST_SKIP() << "no FIFOs on this system";
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    History history(home());
    take(history, "保存消费数据前");
    const fs::path dir = history.Directory();
    fs::remove(dir / "000001.txt");
    // Snapshot 1 gets a FIFO description, 2 a FIFO copy, 3 a FIFO description beside an empty
    // copy, and 4 a folder as its copy.
    std::vector<fs::path> fifos = {dir / "000001.txt", dir / "000002.db", dir / "000003.txt"};
    for (const fs::path& fifo : fifos)
        ASSERT_TRUE(test::MakeFifo(fifo.string())) << fifo;
    fs::create_directory(dir / "000004.db");
    std::ofstream(dir / "000003.db") << "";   // a copy beside a FIFO description
    // Runs on another thread so a read blocked on a FIFO shows as a timeout instead of hanging the
    // test.
    const auto run = std::async(std::launch::async, [&] {
        const std::vector<Snapshot> all = history.List();
        // 3 and 1 have a regular copy; 2 and 4 do not and are left out.
        EXPECT_EQ(all.size(), 2u);   // 3 and 1
        for (const Snapshot& s : all)
            EXPECT_FALSE(s.described) << s.id;
        EXPECT_FALSE(history.Find(2).has_value());
        EXPECT_FALSE(history.Find(4).has_value());
        store.Close();
        StoreError error;
        EXPECT_FALSE(history.Restore(2, path, true, error));
        EXPECT_EQ(error.kind, StoreErrorKind::NoSnapshot);
        EXPECT_TRUE(history.Restore(1, path, true, error)) << error.Text();
    });
    // After 20 seconds the test fails, then opens and closes each FIFO until the blocked reader
    // returns, so the thread can be joined.
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the history waits on a FIFO";
        // Let the reader go: a writer that opens and closes gives it the end.
        while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            for (const fs::path& fifo : fifos)
                test::PokeFifo(fifo.string());
    }
}

// Snapshot numbers are numbers of any length: a description numbered
// 999999999999 makes the next snapshot 1000000000000, which is listed and
// pruned like any other; a number past what the history can count stops
// new snapshots, saying why, instead of making one nobody would see.
TEST_F(HistoryTest, SnapshotNumbersOfAnyLengthAreListedAndPruned)
{
    // Keep 2, so of the three big numbers only the two newest stay.
    History history(home(), 2);
    const fs::path dir = history.Directory();
    take(history, "保存消费数据前");
    // An empty description named 999999999999 makes the next number one more, 1000000000000.
    std::ofstream(dir / "999999999999.txt") << "";
    std::vector<int64_t> taken;
    for (int i = 0; i < 3; ++i) {
        change();
        taken.push_back(take(history, "保存消费数据前").id);
    }
    EXPECT_EQ(taken, (std::vector<int64_t>{1000000000000, 1000000000001, 1000000000002}));
    EXPECT_EQ(ids(history), (std::vector<int64_t>{1000000000002, 1000000000001}));
    EXPECT_TRUE(fs::exists(dir / "1000000000002.db"));
    EXPECT_FALSE(fs::exists(dir / "1000000000000.db"));

    // Leading zeros are read as the number 42, below the others.
    std::ofstream(dir / "0000000000000000000000042.txt") << "";   // leading zeros: 42
    std::ofstream(dir / "1000000000000000000.txt") << "";         // 19 digits
    const std::set<std::string> files = FilesIn(dir.string());
    change();
    StoreError error;
    // The 19-digit name stops new snapshots, the error names that file, and no file is added or
    // removed.
    EXPECT_FALSE(history.Take(path, "保存消费数据前", error).has_value());
    EXPECT_EQ(error.kind, StoreErrorKind::History);
    EXPECT_NE(error.detail.find("1000000000000000000.txt"), std::string::npos) << error.detail;
    EXPECT_EQ(FilesIn(dir.string()), files);
}

TEST_F(HistoryTest, LeftoversOfAKilledSnapshotAreRemovedOnceStale)
{
    History history(home());
    take(history, "保存消费数据前");
    const fs::path stale = fs::path(history.Directory()) / "000007.db.part";
    const fs::path fresh = fs::path(history.Directory()) / "000008.db.part";
    const fs::path foreign = fs::path(history.Directory()) / "notes.part";
    // A stale leftover of ours, a fresh one, and a foreign one not named like a snapshot.
    for (const fs::path& p : {stale, fresh, foreign})
        std::ofstream(p) << "x";
    for (const fs::path& p : {stale, foreign})
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
    change();
    const Snapshot s = take(history, "保存消费数据前");
    // The fresh leftover 000008 takes part in numbering: the highest number seen is 8, so the new
    // snapshot is 9.
    EXPECT_EQ(s.id, 9);   // numbers of unfinished snapshots are not reused
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));     // may still be being written
    EXPECT_TRUE(fs::exists(foreign));   // not ours
}

}  // namespace
