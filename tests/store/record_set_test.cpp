// Connection and record-set operations: results, positions and failures.
#include "store_test_support.h"

#include <array>

#include <QFile>
#include <QFileInfo>

namespace vornicle::test {
namespace {

TEST(StoreConnect, RefusesMissingEmptyAndForeignFilesWithoutCreatingAnything)
{
    const std::string dir = makeTempDir().toStdString();
    const std::string missing = dir + "/CBC.db";
    const std::string empty = dir + "/empty.db";
    const std::string text = dir + "/notes.txt";
    {
        QFile f(QString::fromStdString(empty));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    {
        QFile f(QString::fromStdString(text));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("this is not a database file, only some text that is long enough to fill a header\n")
                    .repeated(20));
    }
    const std::string textBefore = readFileBytes(QString::fromStdString(text));

    RecordStore store;
    for (const std::string& p : {missing, empty, text, dir}) {
        EXPECT_EQ(store.Connect(p), 0) << p;
        EXPECT_FALSE(store.LastError().empty());
        EXPECT_FALSE(store.Execute("select 1"));
        EXPECT_EQ(store.LastFailure().kind, StoreErrorKind::NotConnected);
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing + "-journal")));
    EXPECT_EQ(QFileInfo(QString::fromStdString(empty)).size(), 0);
    EXPECT_EQ(readFileBytes(QString::fromStdString(text)), textBefore);

    // Without a connection: statements fail, the record set reads as closed.
    EXPECT_FALSE(store.Execute("delete from cf"));
    EXPECT_TRUE(store.BindConnection());
    EXPECT_FALSE(store.Open("hr_employee", OpenKind::TableName));
    EXPECT_FALSE(store.Open("select * from hr_employee", OpenKind::SqlText));
    EXPECT_EQ(store.RecordCount(), -1);
    EXPECT_TRUE(store.AtEnd());
    EXPECT_FALSE(store.Begin());
}

TEST_F(StoreTest, ConnectRefusesAPassword)
{
    EXPECT_EQ(store.Connect(path, "secret"), 0);
    EXPECT_FALSE(store.Execute("select 1"));
    EXPECT_EQ(store.LastFailure().kind, StoreErrorKind::NotConnected);
}

TEST_F(StoreTest, ReconnectKeepsTheBindingAndClosesTheRecordSet)
{
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    ASSERT_EQ(store.Connect(path), 1);
    EXPECT_FALSE(RecordSetOpen(store));
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));   // still bound
    EXPECT_EQ(store.RecordCount(), 1);
    EXPECT_EQ(store.ReadFieldText("empno"), "1001");
}

TEST(StoreOpen, FailsWhileUnbound)
{
    const std::string path = makeTempDir().toStdString() + "/CBC.db";
    ASSERT_TRUE(CreateDatabaseIfMissing(path));
    RecordStore store;
    ASSERT_EQ(store.Connect(path), 1);
    EXPECT_FALSE(store.Open("hr_employee", OpenKind::TableName));
    EXPECT_FALSE(store.Open("select * from hr_employee", OpenKind::SqlText));
    EXPECT_FALSE(RecordSetOpen(store));
    EXPECT_TRUE(store.Execute("delete from cf"));  // statements need no binding
    EXPECT_TRUE(store.BindConnection());
    EXPECT_TRUE(store.Open("hr_employee", OpenKind::TableName));
}

TEST_P(StoresStoreTest, ClosedRecordSetGivesFailureResults)
{
    EXPECT_FALSE(RecordSetOpen(store));
    EXPECT_EQ(store.RecordCount(), -1);
    EXPECT_TRUE(store.AtEnd());
    EXPECT_FALSE(store.MoveFirst());
    EXPECT_FALSE(store.MoveNext());
    EXPECT_FALSE(store.MoveLast());
    EXPECT_FALSE(store.AddNew());
    EXPECT_FALSE(store.WriteField(1, "x"));
    EXPECT_FALSE(store.Update());
    std::string out = "old";
    EXPECT_FALSE(store.ReadField("empno", out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(store.ReadFieldText("empno"), "");
    store.Close();  // harmless when closed
    EXPECT_FALSE(store.Open("no_such_table", OpenKind::TableName));
    EXPECT_FALSE(store.Open("select * from no_such_table", OpenKind::SqlText));
    EXPECT_FALSE(store.Open("", OpenKind::SqlText));
    EXPECT_FALSE(store.LastError().empty());
}

TEST_P(StoresStoreTest, AtEndIsFalseOnEveryRecordAndNeverMoves)
{
    SaveConsumption({Consumption("1", "a", "x"), Consumption("2", "b", "x"), Consumption("3", "c", "x")});
    ASSERT_TRUE(store.Open("select * from dlc_record_xf order by id", OpenKind::SqlText));
    ASSERT_TRUE(store.MoveFirst());
    std::vector<std::string> seen;
    while (!store.AtEnd()) {
        EXPECT_FALSE(store.AtEnd());  // asking twice changes nothing
        seen.push_back(store.ReadFieldText("empno"));
        ASSERT_TRUE(store.MoveNext());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(store.MoveNext());  // at the end: refused
    EXPECT_TRUE(store.AtEnd());
    std::string out;
    EXPECT_FALSE(store.ReadField("empno", out));

    // On the last record: not at the end, and the record stays current.
    ASSERT_TRUE(store.MoveLast());
    EXPECT_FALSE(store.AtEnd());
    EXPECT_EQ(store.ReadFieldText("empno"), "3");
    ASSERT_TRUE(store.MoveNext());
    EXPECT_TRUE(store.AtEnd());
    ASSERT_TRUE(store.MoveFirst());
    EXPECT_EQ(store.ReadFieldText("empno"), "1");
    EXPECT_EQ(store.RecordCount(), 3);
}

TEST_P(StoresStoreTest, EmptyResultIsAtEndAtOnceAndRefusesMoves)
{
    SaveConsumption({Consumption("1", "a", "x")});
    for (const auto kind : {OpenKind::SqlText, OpenKind::TableName}) {
        const std::string source = kind == OpenKind::SqlText ? "select * from dlc_record_xf where empno='none'" : "cf";
        ASSERT_TRUE(store.Open(source, kind)) << store.LastError();
        EXPECT_TRUE(RecordSetOpen(store));
        EXPECT_TRUE(store.AtEnd());
        EXPECT_EQ(store.RecordCount(), 0);
        EXPECT_FALSE(store.MoveFirst());
        EXPECT_FALSE(store.MoveLast());
        EXPECT_FALSE(store.MoveNext());
        EXPECT_TRUE(store.AtEnd());
    }
}

TEST_P(StoresStoreTest, TableReadAsTheRefreshDoes)
{
    SaveConsumption({Consumption("1001", "张三", "食堂"), Consumption("1002", "李四", "财务部")});
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    const int64_t n = store.RecordCount();
    ASSERT_EQ(n, 2);
    std::vector<std::string> names;
    for (int64_t i = 0; i < n; ++i) {
        names.push_back(store.ReadFieldText("empname") + "/" + store.ReadFieldText("DeptName"));
        store.MoveNext();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"张三/食堂", "李四/财务部"}));
    EXPECT_TRUE(RecordSetOpen(store));  // left open
}

TEST_P(StoresStoreTest, FieldNamesAreCaseInsensitiveAndUnknownOnesFail)
{
    SaveConsumption({Consumption("1001", "张三", "食堂")});
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    std::string out = "old";
    EXPECT_TRUE(store.ReadField("EMPNO", out));
    EXPECT_EQ(out, "1001");
    EXPECT_FALSE(store.ReadField("no_such_field", out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(store.ReadFieldText("no_such_field"), "");
    EXPECT_EQ(store.ReadFieldText("empname"), "张三");  // an unknown field stops nothing

    // The column fast path agrees with reads by name.
    EXPECT_EQ(store.FieldIndex("id"), 0);
    EXPECT_EQ(store.FieldIndex("Cf"), 11);
    EXPECT_EQ(store.FieldIndex("nope"), -1);
    EXPECT_EQ(store.ReadFieldView(store.FieldIndex("deptname")), "食堂");
    std::string_view view = "old";
    EXPECT_FALSE(store.ReadFieldAt(12, view));
    EXPECT_EQ(view, "");
    EXPECT_TRUE(store.ReadFieldAt(8, view));  // empno1: NULL reads as empty text
    EXPECT_EQ(view, "");

    // Several columns at once read as one at a time, on a stored record and
    // on one added through the record set; -1 is an empty cell, a column
    // past the last fails.
    const std::vector<int> columns = {4, -1, 3, 8, 0};
    std::vector<std::string_view> cells(columns.size(), "old");
    const auto oneByOne = [this, &columns] {
        std::vector<std::string> texts;
        for (const int c : columns)
            texts.push_back(c < 0 ? std::string() : std::string(store.ReadFieldView(c)));
        return texts;
    };
    ASSERT_TRUE(store.ReadFieldsAt(columns, cells));
    EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.end()), oneByOne());
    EXPECT_EQ(cells[0], "张三");
    ASSERT_TRUE(store.MoveLast());
    ASSERT_TRUE(store.AddNew());
    ASSERT_TRUE(store.WriteField(4, "李四"));
    ASSERT_TRUE(store.Update());
    ASSERT_TRUE(store.ReadFieldsAt(columns, cells));
    EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.end()), oneByOne());
    EXPECT_EQ(cells[0], "李四");
    const std::vector<int> past = {3, 12};
    EXPECT_FALSE(store.ReadFieldsAt(past, std::span<std::string_view>(cells.data(), 2)));
    store.MoveNext();   // at the end: nothing to read
    EXPECT_FALSE(store.ReadFieldsAt(columns, cells));
}

TEST_P(StoresStoreTest, AddNewSavesThePendingRecordAndOneUpdateTheLast)
{
    ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
    EXPECT_FALSE(store.MoveLast());  // empty table: refused, nothing changes
    EXPECT_FALSE(store.WriteField(1, "x"));  // no record being added
    for (const char* number : {"1", "2", "3"}) {
        ASSERT_TRUE(store.AddNew());
        EXPECT_FALSE(store.AtEnd());
        ASSERT_TRUE(store.WriteField(1, number));
        ASSERT_TRUE(store.WriteField(2, std::string("name") + number));
        EXPECT_EQ(store.ReadFieldText("empno"), number);  // the new record is current
    }
    EXPECT_EQ(Query("select count(*) from hr_employee")[0][0], "2");  // the third is still pending
    EXPECT_EQ(store.RecordCount(), 3);
    ASSERT_TRUE(store.Update());
    EXPECT_TRUE(store.Update());  // nothing pending: nothing to do
    EXPECT_EQ(Query("select id, empno, empname, deptname, cardtype from hr_employee order by id"),
              (Rows{{"1", "1", "name1", "<null>", "<null>"},
                    {"2", "2", "name2", "<null>", "<null>"},
                    {"3", "3", "name3", "<null>", "<null>"}}));
    // The saved records stay part of the record set and can be read back.
    EXPECT_EQ(store.ReadFieldText("id"), "3");
    ASSERT_TRUE(store.MoveFirst());
    EXPECT_EQ(store.ReadFieldText("empname"), "name1");
    ASSERT_TRUE(store.MoveLast());
    EXPECT_EQ(store.ReadFieldText("empname"), "name3");

    // Appending to a table that has rows: MoveLast stands on its last record.
    ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
    ASSERT_TRUE(store.MoveLast());
    EXPECT_EQ(store.ReadFieldText("empno"), "3");
    ASSERT_TRUE(store.AddNew());
    ASSERT_TRUE(store.WriteField(4, "A"));
    ASSERT_TRUE(store.Update());
    EXPECT_EQ(store.RecordCount(), 4);
    EXPECT_EQ(Query("select id, cardtype from hr_employee where id=4"), (Rows{{"4", "A"}}));
}

// Records appended many to a statement end as the same records appended one
// by one: empty cells NULL, every record read back, the last one current.
TEST_P(StoresStoreTest, AppendRecordsStoresWhatAddNewStores)
{
    const auto cellsOf = [](int64_t i, std::vector<std::string_view>& cells) {
        static const std::string texts[] = {"1", "张三", "", "A", "b'c", "食堂"};
        cells.clear();
        for (int c = 0; c < 4; ++c)
            cells.push_back(texts[static_cast<size_t>(i + c) % 6]);
    };
    // 150 records: two full statements and a shorter last one.
    const int64_t n = 150;
    for (const bool batched : {false, true}) {
        SetUp();
        ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
        ASSERT_TRUE(store.Begin());
        ASSERT_TRUE(store.AddNew());   // a record still pending is saved first
        ASSERT_TRUE(store.WriteField(1, "first"));
        if (batched) {
            ASSERT_TRUE(store.AppendRecords(n, 1, cellsOf)) << store.LastError();
        } else {
            std::vector<std::string_view> cells;
            for (int64_t i = 0; i < n; ++i) {
                ASSERT_TRUE(store.AddNew());
                cellsOf(i, cells);
                for (size_t j = 0; j < cells.size(); ++j)
                    ASSERT_TRUE(store.WriteField(static_cast<int>(j) + 1, cells[j]));
            }
            ASSERT_TRUE(store.Update());
        }
        ASSERT_TRUE(store.Commit());
        EXPECT_EQ(store.RecordCount(), n + 1);
        EXPECT_EQ(store.ReadFieldText("id"), std::to_string(n + 1));  // the last one is current
        ASSERT_TRUE(store.MoveFirst());
        EXPECT_EQ(store.ReadFieldText("empno"), "first");
        ASSERT_TRUE(store.MoveNext());
        EXPECT_EQ(store.ReadFieldText("empname"), "张三");
        static Rows oneByOne;
        const Rows stored = Query("select id, quote(empno), quote(empname), quote(deptname), quote(cardtype) from "
                                  "hr_employee order by id");
        if (!batched)
            oneByOne = stored;
        else
            EXPECT_EQ(stored, oneByOne);
    }
    EXPECT_EQ(Query("select quote(deptname) from hr_employee where id=2"), (Rows{{"NULL"}}));

    // Refusals: a field past the last, a record set on a query, a closed one.
    ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
    EXPECT_FALSE(store.AppendRecords(1, 2, cellsOf));   // fields 2..5 of 0..4
    EXPECT_EQ(Query("select count(*) from hr_employee")[0][0], std::to_string(n + 1));
    ASSERT_TRUE(store.Open("select * from hr_employee", OpenKind::SqlText));
    EXPECT_FALSE(store.AppendRecords(1, 1, cellsOf));
    store.Close();
    EXPECT_FALSE(store.AppendRecords(0, 1, cellsOf));
}

TEST_P(StoresStoreTest, WriteFieldRefusesOrdinalsOutsideTheTable)
{
    ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
    ASSERT_TRUE(store.AddNew());
    EXPECT_TRUE(store.WriteField(4, "last field"));
    EXPECT_FALSE(store.WriteField(5, "past the end"));
    EXPECT_FALSE(store.WriteField(-1, "before the start"));
    ASSERT_TRUE(store.Update());
    EXPECT_EQ(Query("select cardtype from hr_employee"), (Rows{{"last field"}}));
}

TEST_P(StoresStoreTest, RecordsCanBeAddedOnlyToATable)
{
    ASSERT_TRUE(store.Open("select * from hr_employee", OpenKind::SqlText));
    EXPECT_FALSE(store.AddNew());
}

TEST_P(StoresStoreTest, FailedSaveDiscardsThePendingRecord)
{
    SaveConsumption({Consumption("1", "a", "x")});
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    ASSERT_TRUE(store.MoveLast());
    // A text id cannot be stored into the integer key.
    ASSERT_TRUE(store.AddNew());
    ASSERT_TRUE(store.WriteField(0, "not a number"));
    ASSERT_TRUE(store.WriteField(3, "bad"));
    EXPECT_FALSE(store.Update());
    EXPECT_FALSE(store.LastError().empty());
    EXPECT_TRUE(store.Update());  // discarded: nothing pending any more
    EXPECT_EQ(store.RecordCount(), 1);
    EXPECT_EQ(store.ReadFieldText("empno"), "1");  // back on the record current before

    // The same through AddNew saving it: refused, and the next record is not lost.
    ASSERT_TRUE(store.AddNew());
    ASSERT_TRUE(store.WriteField(0, "not a number"));
    EXPECT_FALSE(store.AddNew());
    ASSERT_TRUE(store.AddNew());
    ASSERT_TRUE(store.WriteField(3, "good"));
    ASSERT_TRUE(store.Update());
    EXPECT_EQ(Query("select empno from dlc_record_xf order by id"), (Rows{{"1"}, {"good"}}));
}

TEST_P(StoresStoreTest, EmptyTextIsStoredAsNull)
{
    SaveConsumption({Consumption("1001", "张三", "食堂", "", "", ""), Consumption("1002", "李四", "食堂", "1002")});
    EXPECT_EQ(Query("select empno, empno1, cf from dlc_record_xf order by id"),
              (Rows{{"1001", "<null>", "<null>"}, {"1002", "1002", "<null>"}}));
    struct Case {
        const char* sql;
        std::vector<std::string> numbers;
    } cases[] = {
        {"select * from dlc_record_xf where empno1 IS Null", {"1001"}},
        {"select * from dlc_record_xf where empno1<>''", {"1002"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store.Open(c.sql, OpenKind::SqlText));
        std::vector<std::string> numbers;
        store.MoveFirst();
        while (!store.AtEnd()) {
            numbers.push_back(store.ReadFieldText("empno"));
            store.MoveNext();
        }
        store.Close();
        EXPECT_EQ(numbers, c.numbers) << c.sql;
    }
}

TEST_P(StoresStoreTest, OpenOnAQueryWhileATableIsOpenClosesTheTableFirst)
{
    SaveConsumption({Consumption("1001", "张三", "食堂"), Consumption("1002", "李四", "食堂")});
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    ASSERT_EQ(store.RecordCount(), 2);
    ASSERT_TRUE(store.Open("select * from dlc_record_xf where empno='1002'", OpenKind::SqlText));
    EXPECT_EQ(store.RecordCount(), 1);
    EXPECT_EQ(store.ReadFieldText("empname"), "李四");
    EXPECT_FALSE(store.AddNew());  // the table's append mode went with it
}

TEST_P(StoresStoreTest, StatementWithoutRowsRunsThroughOpenAndLeavesItClosed)
{
    Exec("insert into cf(empno, empname) values ('1', 'a')");
    ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
    EXPECT_TRUE(store.Open("delete from cf", OpenKind::SqlText));
    EXPECT_FALSE(RecordSetOpen(store));
    EXPECT_EQ(store.RecordCount(), -1);
    EXPECT_EQ(Query("select count(*) from cf")[0][0], "0");
    EXPECT_FALSE(store.Open("delete from no_such_table", OpenKind::SqlText));
}

TEST_P(StoresStoreTest, RecordCountIsTheCountAtOpen)
{
    SaveConsumption({Consumption("1", "a", "x"), Consumption("2", "b", "x")});
    ASSERT_TRUE(store.Open("select * from dlc_record_xf", OpenKind::SqlText));
    Exec("insert into dlc_record_xf(empno) values ('3')");
    EXPECT_EQ(store.RecordCount(), 2);
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    Exec("delete from dlc_record_xf where empno='1'");
    EXPECT_EQ(store.RecordCount(), 3);
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName));
    EXPECT_EQ(store.RecordCount(), 2);
}

// A large table is read in two parts at once only where both parts read the
// rows counted at open; whichever way it is read, the rows arrive as the
// record set reads them one by one, and the record set is at the end after.
TEST_F(StoreTest, ReadToEndGivesTheCountedRowsInOrderWithOrWithoutTheSplit)
{
    const int64_t rows = RecordStore::kSplitReadRecords + 50000;
    const std::string fill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                             + std::to_string(rows) + ") ";
    struct Case {
        const char* name;
        std::vector<std::string> setup;   // run through the store before the open
        const char* table;
        std::vector<std::string> before;  // through the store after the count
        bool split;
        int64_t expected;                 // rows read (the count at open)
    } cases[] = {
        {"a month", {}, "dlc_record_xf", {}, true, rows},
        {"row ids with a gap below the middle", {"delete from dlc_record_xf where id between 20000 and 40000"},
         "dlc_record_xf", {}, true, rows - 20001},
        {"rows of a transaction not yet committed", {"BEGIN", "insert into dlc_record_xf(empno) values ('new')"},
         "dlc_record_xf", {}, false, rows + 1},
        {"rows added through the store after the count", {}, "dlc_record_xf",
         {"insert into dlc_record_xf(empno) values ('late')"}, false, rows},
        {"a database in WAL mode", {"PRAGMA journal_mode=WAL"}, "dlc_record_xf", {}, false, rows},
        {"a field named oid",
         {"create table t(oid text, empno text, empje01 text)",
          fill + "insert into t select 'o' || i, printf('%06d', i), i * 1.5 from n"},
         "t", {}, false, rows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Exec(fill + "insert into dlc_record_xf(skdate, empno, empname, empje01) select '2020-03-13', printf('%06d', i), "
                    "'名' || (i % 97), case when i % 7 = 0 then null else i * 1.5 end from n");
        for (const std::string& statement : c.setup)
            Exec(statement);
        ASSERT_TRUE(store.Open(c.table, OpenKind::TableName)) << store.LastError();
        ASSERT_EQ(store.RecordCount(), c.expected);
        for (const std::string& statement : c.before)
            Exec(statement);
        const std::vector<int> columns = {store.FieldIndex("empno"), -1, store.FieldIndex("empje01")};
        std::vector<std::string> parts[2];
        ASSERT_TRUE(store.ReadToEnd(columns, [&parts](int part, std::span<const std::string_view> cells) {
            parts[part].push_back(std::string(cells[0]) + "|" + std::string(cells[1]) + "|" + std::string(cells[2]));
        })) << store.LastError();
        EXPECT_EQ(!parts[1].empty(), c.split);
        std::vector<std::string> read = parts[0];
        read.insert(read.end(), parts[1].begin(), parts[1].end());
        std::vector<std::string> expected;
        if (!c.setup.empty() && c.setup[0] == "BEGIN") {
            // Only this connection sees the rows of its open transaction.
            ASSERT_TRUE(store.Open(c.table, OpenKind::TableName));
            for (int64_t i = 0; i < c.expected; ++i, store.MoveNext())
                expected.push_back(store.ReadFieldText("empno") + "||" + store.ReadFieldText("empje01"));
            ASSERT_TRUE(store.Rollback());
        } else {
            for (const auto& row : Query(std::string("select empno, empje01 from ") + c.table + " order by rowid limit "
                                         + std::to_string(c.expected)))
                expected.push_back(row[0] + "||" + (row.size() > 1 && row[1] != "<null>" ? row[1] : ""));
        }
        EXPECT_EQ(read.size(), expected.size());
        EXPECT_TRUE(read == expected);
        EXPECT_TRUE(store.AtEnd());
        EXPECT_FALSE(store.MoveNext());
        ASSERT_TRUE(store.MoveFirst());
        EXPECT_EQ(store.ReadFieldText("empno"), expected.front().substr(0, expected.front().find('|')));
    }
}

// Chosen fields of a whole table, read without counting it first: every row
// once, in the table's order, whether or not the later half came from a
// second connection, which is used only where it reads what this one would.
TEST_F(StoreTest, ReadTableFieldsGivesEveryRowInTableOrderWithOrWithoutTheSplit)
{
    const int64_t rows = RecordStore::kSplitReadRecords + 50000;
    const std::string fill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                             + std::to_string(rows) + ") ";
    struct Case {
        const char* name;
        std::vector<std::string> setup;   // run through the store before the read
        const char* table;
        bool split;
        std::vector<std::string> added;   // rows only this connection sees, after the others
    } cases[] = {
        {"a month", {}, "dlc_record_xf", true, {}},
        {"row ids with a gap below the middle", {"delete from dlc_record_xf where id between 20000 and 40000"},
         "dlc_record_xf", true, {}},
        {"an index holding the fields read", {"create index by_number on dlc_record_xf(empje01, empno)"},
         "dlc_record_xf", true, {}},
        {"row ids spanning less than the split needs",
         {"delete from dlc_record_xf where id > " + std::to_string(RecordStore::kSplitReadRecords - 1)},
         "dlc_record_xf", false, {}},
        {"rows of a transaction not yet committed", {"BEGIN", "insert into dlc_record_xf(empno) values ('new')"},
         "dlc_record_xf", false, {"new|"}},
        {"a database in WAL mode", {"PRAGMA journal_mode=WAL"}, "dlc_record_xf", false, {}},
        {"a field named oid",
         {"create table t(oid text, empno text, empje01 text)",
          fill + "insert into t select 'o' || i, printf('%06d', i), i * 1.5 from n"},
         "t", false, {}},
    };
    static const std::array<const char*, 2> fields = {"EMPNO", "empje01"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Exec(fill + "insert into dlc_record_xf(skdate, empno, empname, empje01) select '2020-03-13', "
                    "printf('%06d', " + std::to_string(rows) + " - i), '名' || (i % 97), "
                    "case when i % 7 = 0 then null else i * 1.5 end from n");
        for (const std::string& statement : c.setup)
            Exec(statement);
        ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
        std::vector<std::string> parts[2];
        ASSERT_TRUE(store.ReadTableFields(c.table, fields, [&parts](int part, std::span<const std::string_view> cells) {
            parts[part].push_back(std::string(cells[0]) + "|" + std::string(cells[1]));
        })) << store.LastError();
        EXPECT_EQ(!parts[1].empty(), c.split);
        EXPECT_FALSE(RecordSetOpen(store));
        std::vector<std::string> read = parts[0];
        read.insert(read.end(), parts[1].begin(), parts[1].end());
        std::vector<std::string> expected;
        for (const auto& row : Query(std::string("select empno, empje01 from ") + c.table + " order by rowid"))
            expected.push_back(row[0] + "|" + (row[1] != "<null>" ? row[1] : ""));
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(read.size(), expected.size());
        EXPECT_TRUE(read == expected);
        if (!c.added.empty()) {
            ASSERT_TRUE(store.Rollback());
        }
    }
}

// A reader past the first rows goes on to the end in order, whatever runs
// beside it: a value asked for within the read, a statement that ends it
// (the read takes up where it stood), a return to the first row.
TEST_P(StoresStoreTest, ALongReadKeepsItsPlaceAcrossOtherStatements)
{
    const int rows = 30000;
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows)
         + ") INSERT INTO dlc_record_xf(empno) SELECT CAST(i AS TEXT) FROM n");
    ASSERT_TRUE(store.Open("select * from dlc_record_xf", OpenKind::SqlText)) << store.LastError();
    std::vector<std::string> read;
    std::string n;
    while (!store.AtEnd()) {
        read.push_back(store.ReadFieldText("empno"));
        if (read.size() == 12000) {
            ASSERT_TRUE(store.QueryValue("SELECT count(*) FROM hr_employee", {}, n)) << store.LastError();
        }
        if (read.size() == 23000) {
            Exec("insert into hr_employee(empno) values ('x')");
        }
        store.MoveNext();
    }
    ASSERT_EQ(read.size(), static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        ASSERT_EQ(read[static_cast<size_t>(i)], std::to_string(i + 1)) << i;
    ASSERT_TRUE(store.MoveFirst());
    EXPECT_EQ(store.ReadFieldText("empno"), "1");
    // A jump to the last row from within the read.
    for (int i = 1; i < 12500; ++i)
        ASSERT_TRUE(store.MoveNext());
    EXPECT_EQ(store.ReadFieldText("empno"), "12500");
    ASSERT_TRUE(store.MoveLast());
    EXPECT_EQ(store.ReadFieldText("empno"), std::to_string(rows));
}

// Read to the end at once, past the first thousands of rows: the rows
// counted at open, in order, NULL apart from an empty text, and texts
// holding tabs, line breaks and backslashes as stored.
TEST_P(StoresStoreTest, ReadToEndGivesTheCountedRowsAsStored)
{
    const int rows = 5000;
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows)
         + ") INSERT INTO dlc_record_xf(empno, empname) SELECT CAST(i AS TEXT), CASE WHEN i % 7 = 0 THEN NULL "
           "WHEN i % 5 = 0 THEN '' ELSE 'n' || CAST(i AS TEXT) END FROM n");
    ASSERT_TRUE(store.ExecuteWithParameters("update dlc_record_xf set empname=? where id % 11 = 0 and id % 7 <> 0 "
                                            "and id % 5 <> 0",
                                            {"a\tb\nc\\N"}))
        << store.LastError();
    ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName)) << store.LastError();
    ASSERT_EQ(store.RecordCount(), rows);
    Exec("insert into dlc_record_xf(empno) values ('after the count')");
    const std::vector<int> columns = {store.FieldIndex("empno"), -1, store.FieldIndex("empname")};
    std::vector<std::string> read;
    ASSERT_TRUE(store.ReadToEnd(columns, [&read](int, std::span<const std::string_view> cells) {
        std::string line;
        for (const std::string_view cell : cells)
            line += (cell.data() == nullptr ? std::string("<null>") : "[" + std::string(cell) + "]") + "|";
        read.push_back(line);
    })) << store.LastError();
    ASSERT_EQ(read.size(), static_cast<size_t>(rows));
    for (int i = 1; i <= rows; ++i) {
        const std::string name = i % 7 == 0    ? "<null>"
                                 : i % 5 == 0  ? "[]"
                                 : i % 11 == 0 ? "[a\tb\nc\\N]"
                                               : "[n" + std::to_string(i) + "]";
        ASSERT_EQ(read[static_cast<size_t>(i - 1)], "[" + std::to_string(i) + "]|<null>|" + name + "|") << i;
    }
}

// A whole table read to its end without being counted, from its first row
// or from one further on: every row once, in id order, whichever part each
// came in. On the server the later half of a large rest comes from a second
// connection that reads what this one would: a row committed by another
// program after the read began is in neither.
TEST_P(StoresStoreTest, AWholeTableReadToItsEndGivesEachRowOnceInOrder)
{
    const int64_t rows = RecordStore::kSplitReadRecords + 30000;
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows)
         + ") INSERT INTO dlc_record_xf(empno, empname) SELECT CAST(i AS TEXT), CASE WHEN i % 7 = 0 THEN NULL "
           "ELSE 'n' || CAST(i AS TEXT) END FROM n");
    Exec("delete from dlc_record_xf where id % 1000 = 999");   // gaps in the ids
    struct Case {
        const char* name;
        int64_t movedFirst;   // rows stepped over before the read
        bool later;           // the server reads a later half apart
        bool refused = false; // the server takes no new connection meanwhile
    } cases[] = {
        {"the second connection refused", 0, false, true},   // first: none is open yet
        {"from the first row", 0, true},
        {"past the first batches", 15000, true},
        {"with fewer ids left than a split needs", 40000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused && !onServer)
            continue;
        ASSERT_TRUE(store.Open("dlc_record_xf", OpenKind::TableName)) << store.LastError();
        for (int64_t i = 0; i < c.movedFirst; ++i)
            ASSERT_TRUE(store.MoveNext()) << store.LastError();
        // Another program's row, committed while this read is open.
        if (onServer) {
            ASSERT_EQ(Query("insert into dlc_record_xf(empno) values ('other') returning 1"), (Rows{{"1"}}));
        }
        // Connections to the database refused (through a connection to the
        // server's own database, kept to allow them again): the read goes on
        // in one part.
        PGconn* keeper = nullptr;
        std::string allowing;
        const auto allow = [&keeper, &allowing](bool yes) {
            PGresult* done = PQexec(keeper, (allowing + (yes ? "true" : "false")).c_str());
            EXPECT_EQ(PQresultStatus(done), PGRES_COMMAND_OK) << PQerrorMessage(keeper);
            PQclear(done);
        };
        if (c.refused) {
            const std::string database = Query("select current_database()").at(0).at(0);
            const char* keys[] = {"dbname", "dbname", nullptr};
            const char* values[] = {path.c_str(), "postgres", nullptr};
            keeper = PQconnectdbParams(keys, values, 1);
            ASSERT_EQ(PQstatus(keeper), CONNECTION_OK) << PQerrorMessage(keeper);
            char* quoted = PQescapeIdentifier(keeper, database.c_str(), database.size());
            allowing = std::string("ALTER DATABASE ") + quoted + " ALLOW_CONNECTIONS ";
            PQfreemem(quoted);
            allow(false);
        }
        const std::vector<int> columns = {store.FieldIndex("empno"), store.FieldIndex("empname")};
        std::vector<std::string> parts[2];
        const bool readOk = store.ReadToEnd(columns, [&parts](int part, std::span<const std::string_view> cells) {
            parts[part].push_back(std::string(cells[0]) + "|"
                                  + (cells[1].data() == nullptr ? std::string("<null>") : std::string(cells[1])));
        });
        if (keeper != nullptr) {
            allow(true);
            PQfinish(keeper);
        }
        ASSERT_TRUE(readOk) << store.LastError();
        if (onServer) {
            EXPECT_EQ(!parts[1].empty(), c.later);
        }
        std::vector<std::string> read = parts[0];
        read.insert(read.end(), parts[1].begin(), parts[1].end());
        std::vector<std::string> expected;
        for (int64_t i = 1; i <= rows; ++i)
            if (i % 1000 != 999)
                expected.push_back(std::to_string(i) + "|" + (i % 7 == 0 ? "<null>" : "n" + std::to_string(i)));
        expected.erase(expected.begin(), expected.begin() + c.movedFirst);
        ASSERT_EQ(read.size(), expected.size());
        for (size_t i = 0; i < read.size(); ++i)
            ASSERT_EQ(read[i], expected[i]) << i;
        if (onServer) {
            ASSERT_EQ(Query("delete from dlc_record_xf where empno = 'other' returning 1"), (Rows{{"1"}}));
        }
    }
}

TEST_P(StoresStoreTest, ReadTableFieldsReadsTheWholeTableOrFailsSaying)
{
    SaveConsumption({Consumption("1001", "张三", "食堂"), Consumption("1002", "", "后勤"), Consumption("1003", "王五", "")});
    ASSERT_TRUE(store.Open("hr_employee", OpenKind::TableName));
    std::vector<std::string> read;
    const auto keep = [&read](int, std::span<const std::string_view> cells) {
        read.push_back(std::string(cells[0]) + "|" + std::string(cells[1]));
    };
    const std::array<const char*, 2> fields = {"empname", "deptname"};
    ASSERT_TRUE(store.ReadTableFields("[dlc_record_xf]", fields, keep)) << store.LastError();
    EXPECT_EQ(read, (std::vector<std::string>{"张三|食堂", "|后勤", "王五|"}));
    EXPECT_FALSE(RecordSetOpen(store));

    const std::array<const char*, 2> unknown = {"empname", "no_such_field"};
    EXPECT_FALSE(store.ReadTableFields("dlc_record_xf", unknown, keep));
    EXPECT_FALSE(store.LastError().empty());
    EXPECT_FALSE(store.ReadTableFields("no_such_table", fields, keep));
    EXPECT_FALSE(store.LastError().empty());
    EXPECT_EQ(read.size(), 3u);
}

TEST_P(StoresStoreTest, TableNameMayBeBracketed)
{
    EXPECT_TRUE(store.Open("[hr_employee]", OpenKind::TableName));
    EXPECT_TRUE(store.Open(" \"cf\" ", OpenKind::TableName));
    EXPECT_FALSE(store.Open("cf; drop table cf", OpenKind::TableName));
    EXPECT_EQ(Query("select count(*) from cf"), (Rows{{"0"}}));   // the table is still there
}

}  // namespace
INSTANTIATE_ON_BOTH_STORES(StoresStoreTest);

}  // namespace vornicle::test
