#pragma once
// The PostgreSQL text of a statement the handlers write for the file store,
// so that both stores give the same rows in the same order. The server's
// tables (server_schema.h) keep the file store's meanings: the key fields are
// citext with the "C" collation, which compares them as SQLite's NOCASE does
// (ASCII letters without regard to case, every other byte as it is).
//
// | statement as written                                 | on the server                                |
// |------------------------------------------------------|----------------------------------------------|
// | update T1,T2 set T1.a=T2.b,... where T1.x=T2.y [and…] | UPDATE T1 SET a=k.b,... FROM (SELECT DISTINCT |
// |                                                      | ON (key) ... ORDER BY key, <index order>, id) |
// |                                                      | k WHERE ...: the partner the file store's     |
// |                                                      | index finds first (lowest id, by name: the    |
// |                                                      | department's order first)                    |
// | any other Jet update                                 | as RewriteJetStatement gives it               |
// | select * from dlc_record_xf / hr_employee ...        | ... ORDER BY id (the file store's row order)   |
// | the few SQLite-only forms the handlers use           | their PostgreSQL equivalent (a table in the   |
// | (sqlite_master, IS between values, COLLATE BINARY,   | source, each beside the text it replaces)     |
// | a subquery without alias, "where 0")                 |                                              |
// | '?', '?N' parameters                                 | $N (numbered as SQLite numbers them)          |
//
// Everything else passes through unchanged. BatchStatement gives the forms
// of the register merge's statements for a whole list at once.
#include <string>

namespace vornicle::store_detail {

std::string ServerStatement(const std::string& sql);

// The temporary table a batch of calls is copied into: ord (the call's
// place, from 0) and its parameters p1 ... p<kBatchParameters> as texts.
constexpr const char* kBatchTable = "pg_temp.vornicle_batch";
constexpr int kBatchParameters = 4;

// For a statement the handlers run once for each of many rows, its form for
// all of them at once, reading their parameters from kBatchTable: a
// statement giving one row (ord) for every row each call would change, so
// that the calls' counts are known. Empty when the statement has none. The
// caller's calls must not depend on each other (the register's merge: each
// number once), which makes running them at once the same as one by one.
std::string BatchStatement(const std::string& sql);

// '?' and '?N' outside quotes as $N; `count` receives the highest number.
std::string NumberedParameters(const std::string& sql, int* count = nullptr);

}  // namespace vornicle::store_detail
