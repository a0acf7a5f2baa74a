// The store's writes gathered into large pieces and its reads made ahead:
// what another program reads of the file, and what the store reads after
// another program wrote, are exactly what was written.
#include "store_test_support.h"

#include <filesystem>

using namespace vornicle;
using namespace vornicle::test;

namespace {

// Rows enough that the journal and the file are written in several runs of
// the largest gathered size.
constexpr const char* kManyRows =
    "insert into dlc_record_xf(empno,empname,deptname) "
    "with recursive n(i) as (select 1 union all select i+1 from n where i<30000) "
    "select i, hex(randomblob(100)), 'dept' || (i % 7) from n";

TEST_F(StoreTest, WhatTheStoreWroteIsWhatAnotherProgramReads)
{
    ASSERT_TRUE(store.Begin());
    Exec(kManyRows);
    ASSERT_TRUE(store.Commit());
    std::string sum;
    ASSERT_TRUE(store.QueryValue("select sum(length(empname)) || ':' || sum(empno) from dlc_record_xf", {}, sum));
    EXPECT_EQ(QueryRows(path, "select sum(length(empname)) || ':' || sum(empno) from dlc_record_xf"), (Rows{{sum}}));

    // A change rolled back and a change committed over the same pages.
    ASSERT_TRUE(store.Begin());
    Exec("update dlc_record_xf set empname2=empname, empname=NULL");
    ASSERT_TRUE(store.Rollback());
    EXPECT_EQ(QueryRows(path, "select count(empname), count(empname2) from dlc_record_xf"), (Rows{{"30000", "0"}}));
    ASSERT_TRUE(store.Begin());
    Exec("update dlc_record_xf set empname2=empname where empno % 2 = 0");
    ASSERT_TRUE(store.Commit());
    EXPECT_EQ(QueryRows(path, "select count(empname2), sum(empname2 = empname) from dlc_record_xf"),
              (Rows{{"15000", "15000"}}));
    EXPECT_EQ(QueryRows(path, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

TEST_F(StoreTest, AfterAnotherProgramWroteTheStoreReadsTheNewRows)
{
    // Written by the other program, so that the store reads the pages from
    // the file (and ahead of where it reads) rather than from its own cache.
    ASSERT_TRUE(AnotherProgramRuns(path, "insert into dlc_record_xf(empno,empname) with recursive n(i) as "
                                         "(select 1 union all select i+1 from n where i<2000) select i, 'old' from n"));
    const std::string read = "select group_concat(distinct empname) from dlc_record_xf";
    std::string names;
    ASSERT_TRUE(store.QueryValue(read, {}, names));
    EXPECT_EQ(names, "old");
    ASSERT_TRUE(AnotherProgramRuns(path, "update dlc_record_xf set empname='new'"));
    ASSERT_TRUE(store.QueryValue(read, {}, names));
    EXPECT_EQ(names, "new");
}

}  // namespace
