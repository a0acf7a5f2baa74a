#pragma once
// Rows a match filled from a key that several register entries share: the
// match statements fill such a row with one of them, so the check marks the
// row for the operator to look at ("对应多人").
//
// The mark is the table dlc_ambiguous (kind, empno, empname, deptname), beside
// the three tables of the program, created by the first match that needs it
// (a database without it has no marked rows). It holds the register's keys
// that the last match found in more than one entry; a consumption row is
// marked when its key is one of them. The keys of a row change only by a
// save, which replaces the mark, so the mark stays with the rows it was made
// for, across restarts and restores.
//
// | routine / statement        | does                                                        |
// |----------------------------|-------------------------------------------------------------|
// | MarkAmbiguousKeys          | inside a match's transaction, after its statement: the mark |
// |                            | := the keys of choice (1 编号; 2 姓名; 3 姓名 and 部门) held by  |
// |                            | more than one row of hr_employee, compared as the match     |
// |                            | compares them (the columns' NOCASE collation; NULL matches  |
// |                            | nothing); none when the match filled no row                  |
// | ClearAmbiguousMark         | inside a save's or a clear's transaction: the mark emptied  |
// |                            | (nothing written when it is empty or missing)                |
// | AmbiguousViewStatement     | the fifth view of 组合框1: the marked rows, in table order     |
// | CountAmbiguousRows         | how many rows are marked; -1 when they cannot be counted     |
// | AmbiguousMatchText         | "有N条消费记录对应多名人员（按姓名），已按其中一人填入，请核对"  |
// | AmbiguousMarkExists        | whether the mark's table is there (false when unreadable)   |
// | AmbiguousKeys              | the mark read into memory: Holds(row's 编号, 姓名, 部门) tells  |
// |                            | whether the row is marked, comparing as the view does       |
// All but the text give false (or -1) on a store failure; LastFailure says why.
#include "base/key_map.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace vornicle {

class RecordStore;

inline constexpr const char* kAmbiguousTable = "dlc_ambiguous";

bool MarkAmbiguousKeys(RecordStore& store, int choice, int64_t filledRows);
bool ClearAmbiguousMark(RecordStore& store);
bool AmbiguousMarkExists(RecordStore& store);
std::string AmbiguousViewStatement(RecordStore& store);
int64_t CountAmbiguousRows(RecordStore& store);
QString AmbiguousMatchText(int choice, int64_t rows);

class AmbiguousKeys {
public:
    // Replaces the keys by the stored mark (none without its table); false
    // when it cannot be read. Leaves the record set closed.
    bool Load(RecordStore& store);
    // An empty text is NULL here (the record set reads both as ""), which
    // matches nothing. Safe to call from several threads at once.
    bool Holds(std::string_view empno, std::string_view empname, std::string_view deptname) const;
    bool Empty() const { return counts_[0] + counts_[1] + counts_[2] == 0; }

private:
    base::KeyMap keys_[3];       // by kind - 1
    int64_t counts_[3] = {0, 0, 0};
};

}  // namespace vornicle
