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
// Everything else passes through unchanged.
#include <string>

namespace vornicle::store_detail {

std::string ServerStatement(const std::string& sql);

// '?' and '?N' outside quotes as $N; `count` receives the highest number.
std::string NumberedParameters(const std::string& sql, int* count = nullptr);

}  // namespace vornicle::store_detail
