// The window shares its database: after any handler, with the operator
// thinking, another program can write at once.
#include "core/stored_change.h"
#include "exchange/export_consumption.h"
#include "page_fixture.h"

#include <sqlite3.h>

#include <functional>

using namespace vornicle;
using namespace vornicle::test;

namespace {

// Runs the page's handlers on one database and checks that each leaves it free for another writer.
// SetUp stores one person and three consumption rows, two of them with number 1001, so marking and
// the duplicate view have work to do.
class SharedDatabase : public PageTest {
protected:
    void SetUp() override
    {
        sql("insert into hr_employee(empno,empname,deptname,cardtype) values ('1001','张三','食堂','A')");
        for (const char* n : {"1001", "1001", "1002"})
            sql(std::string("insert into dlc_record_xf(skdate,empno,empname,deptname) values ('2020/3/13','") + n
                + "','张三','食堂')");
    }

    // Whether another connection can take the database for itself now
    // (which no reader anywhere may stand in the way of).
    bool othersCanWrite()
    {
        sqlite3* other = nullptr;
        EXPECT_EQ(sqlite3_open(ws.databasePath.toUtf8().constData(), &other), SQLITE_OK);
        // A fresh connection has no busy handler, so BEGIN EXCLUSIVE fails at once with
        // SQLITE_BUSY while any other connection holds a lock. The ROLLBACK frees the lock
        // straight away, so the check itself leaves nothing behind.
        const bool free = sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        return free;
    }
};

TEST_F(SharedDatabase, NoHandlerLeavesALockBehind)
{
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"start", [this] { MainWindowCreated(ws); }},
        {"刷新数据", [this] { RefreshPersonnelList(ws); }},
        {"查编号", [this] { SearchPersonnelByNumber(ws, "1001"); }},
        {"the whole table", [this] { RefreshConsumptionList(ws); }},
        {"查全部", [this] { ApplyConsumptionFilter(ws, 0); }},
        {"不为空", [this] { ApplyConsumptionFilter(ws, 1); }},
        {"过滤空白", [this] { ApplyConsumptionFilter(ws, 2); }},
        {"编号重复", [this] { ApplyConsumptionFilter(ws, 3); }},
        {"验证重复", [this] { MarkDuplicates(ws); }},
        {"校验核对", [this] { RunMatch(ws, 2); }},
        {"保存 consumption", [this] { RefreshConsumptionList(ws); SaveConsumptionList(ws); }},
        {"保存 register", [this] { personnel.appendRow(std::vector<std::string>{"1009", "赵六", "后勤", ""}); SavePersonnelList(ws); }},
        {"导出", [this] { RefreshConsumptionList(ws); ExportConsumptionListTo(ws, QDir(dir).filePath("out.csv")); }},
        {"restore", [this] {
             // A queued Yes answers the restore's confirmation, so the restore really runs.
             ui.answers = {MessageAnswer::Yes};
             RestoreSnapshot(ws, HistoryOf(ws)->List().back().id, [this] { RefreshConsumptionList(ws); });
         }},
        {"清空列表", [this] { ui.answers = {MessageAnswer::Yes}; ClearConsumptionPage(ws); }},
    };
    // The cases run in order on one database, so each sees what the earlier ones wrote; the check
    // follows every handler at once.
    for (const Case& c : cases) {
        c.run();
        EXPECT_TRUE(othersCanWrite()) << c.name;
    }
}

}  // namespace
