#pragma once
// Reading a large table in two parts at once: the rows below a middle row id
// on the caller's connection and thread, the others on a second, read-only
// connection to the same file on a thread of its own. Each part arrives in
// the table's order; part 1 holds the rows that follow all of part 0. The
// cells are the record set's texts (value_text.h).
//
// The split is used only where both connections see the same rows as the
// caller's own plain read would:
//
// | condition                                         | why                                             |
// |---------------------------------------------------|-------------------------------------------------|
// | the caller's connection holds a read (one of its  | no writer can commit while that read is held,   |
// | statements is stepped) and has no transaction     | so the second connection reads the same state;  |
// | open                                              | rows written in an open transaction only the    |
// |                                                   | caller would see                                |
// | the database is not in WAL mode                   | there a writer may commit while a read is held  |
// | the database is a named file                      | the second connection opens it by name          |
// | a table with row ids, no field named rowid,       | each part is a range of row ids, read in the    |
// | _rowid_ or oid, read by a plain scan of its own   | order the plain scan reads the table            |
// | (no index)                                        |                                                 |
// | the second connection gets its read at once       | a writer waiting for the caller's read would    |
// |                                                   | otherwise hold it up until one of them gives up |
//
// Otherwise the split is Unavailable and nothing was read. Failed: a row could
// not be read (error, errorCode); rows already given stay given.
//
// ReadTableFields reads chosen fields of a whole table without a record set
// and without counting it first. A statement of the first part on the
// caller's connection, stepped once, holds the read that the parts join;
// each part is then read on a read-only connection of its own (the first
// on the caller's when no other can be had), so the caller's page cache is
// not filled by a read that passes once. A table whose row ids span fewer
// than splitSpan, or where the split is not to be had, is read in one part
// on the caller's connection. Either way every row comes from one read of
// the database, in the table's order (no index is used).
#include "store/value_text.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle::store_detail {

enum class SplitRead { Done, Unavailable, Failed };

// row(part, cells) for every row: part 0 on the calling thread, part 1 on the
// second thread, both at once (the callback must keep the parts apart).
using SplitRowSink = std::function<void(int part, std::span<const std::string_view> cells)>;

// quotedTable: the table as the record set names it; kinds: its fields' kinds
// (every field, in order); wanted: the fields to give, by index (-1: empty).
// rows: the rows given.
SplitRead ReadTableInTwo(sqlite3* db, const std::string& quotedTable, const std::vector<FieldKind>& kinds,
                         std::span<const int> wanted, const SplitRowSink& row, int64_t& rows, std::string& error,
                         int& errorCode);

// quotedTable: the table as the statement names it; fields: the fields to
// give, in order, by name (ASCII case ignored). rows: the rows given. False
// when the table, a field or a row cannot be read (error, errorCode).
bool ReadTableFields(sqlite3* db, const std::string& quotedTable, std::span<const char* const> fields,
                     int64_t splitSpan, const SplitRowSink& row, int64_t& rows, std::string& error, int& errorCode);

}  // namespace vornicle::store_detail
