#pragma once
// Statements whose per-row key lookups are answered from a hash table built
// once per run, instead of an index search (or a sort) per row of a month.
// The statement's result is the same row for row; only the way the keys are
// found differs. Used by the record store's Execute.
//
// | form (as written)                                  | carried out as                                 |
// |----------------------------------------------------|------------------------------------------------|
// | update T1,T2 set T1.a=<T1 only> where T1.x=T2.y    | UPDATE T1 SET a=... WHERE key_in(T1.x): the    |
// |                                                    | keys of T2.y hashed                            |
// | update T1,T2 set T1.a=T2.b,... where T1.x=T2.y     | UPDATE T1 SET a=partner(0,T1.x,..),... WHERE   |
// |   [and T1.z=T2.w ...]                              | partner(-1,T1.x,..): for every distinct key of |
// |                                                    | T2, the row "SELECT T2.b,... FROM T2 WHERE     |
// |                                                    | ?=T2.y ... LIMIT 1" finds, looked up once      |
// | insert into C(..) select .. from T where x in      | ... WHERE key_in(x): the keys of T.x counted,  |
// |   (select x from T group by x having count (c) > 1)| those held by more than one row (c not NULL)   |
//
// A key compares as the columns' collation compares it (BINARY or NOCASE,
// ASCII letters only, as the engine's own NOCASE, which also stops at a NUL
// byte); NULL matches nothing; text never equals a BLOB. The forms apply only
// when both columns of every key pair have TEXT affinity and the same BINARY
// or NOCASE collation, the tables carry no alias, and every value of a
// partner is a plain field of T2; any other statement runs as before.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vornicle::store_detail {

struct KeyedStatement {
    enum class Kind { KeyIn, Partner, Repeated };
    Kind kind = Kind::KeyIn;
    std::string keyTable;                    // the table whose keys are hashed
    std::vector<std::string> keyColumns;     // its key fields
    std::string probeTable;                  // the table whose rows look keys up
    std::vector<std::string> probeColumns;   // its fields, pairwise with keyColumns
    std::vector<std::string> probes;         // the probing fields as written
    std::string countedColumn;               // Repeated: the counted field ("*" for rows)
    std::vector<std::string> assignColumns;  // Partner: the fields assigned ...
    std::vector<std::string> values;         // ... and the T2 fields they take, as written
    std::string head;                        // KeyIn, Repeated: the text the key test follows
};

// The keyed form of sql, or nothing when it has none of the forms above.
std::optional<KeyedStatement> ParseKeyedStatement(const std::string& sql);

// The hashed keys of one run of a keyed statement.
class KeyTable;
struct KeyTableDeleter {
    void operator()(KeyTable* table) const;
};
using KeyTablePtr = std::unique_ptr<KeyTable, KeyTableDeleter>;

// Registers the lookup functions on a connection; `tables` must outlive it
// and holds the tables of the statement being run (its index is the first
// argument of each function).
bool RegisterKeyFunctions(sqlite3* db, std::vector<KeyTablePtr>* tables);

// Builds the key table of a statement from the database (its collations
// read from the schema); nothing when the form does not apply there (error
// empty) or a read failed (error set).
KeyTablePtr BuildKeyTable(sqlite3* db, const KeyedStatement& statement, std::string& error);

// The SQLite statement that answers its lookups from key table `slot`.
std::string KeyedSql(const KeyedStatement& statement, size_t slot);

}  // namespace vornicle::store_detail
