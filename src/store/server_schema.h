#pragma once
// The program's tables on a PostgreSQL server: the three tables of CBC.db in
// the schema "vornicle", same fields in the same order and with the same
// meanings (id first, every other field text), the key fields citext with
// the "C" collation so that they compare as CBC.db's NOCASE fields do, the
// register's indexes, and the change counter data_version (one row, raised
// once by every transaction that writes the tables; see server_store.cpp).
//
// | routine                   | does                                                  |
// |---------------------------|-------------------------------------------------------|
// | CheckServerSchema         | Missing when the schema holds none of the tables;     |
// |                           | SchemaMismatch naming what is missing when some are   |
// | CreateServerSchemaIfMissing | creates the schema, the tables and the counter in   |
// |                           | one transaction when none of the tables is there;     |
// |                           | a complete schema is left as it is; true when the    |
// |                           | schema is complete afterwards                        |
#include "store/store_error.h"

#include <libpq-fe.h>

#include <string>

namespace vornicle::store_detail {

extern const char* const kServerSchemaSql;

StoreError CheckServerSchema(PGconn* conn);

bool CreateServerSchemaIfMissing(const std::string& location, std::string* error);

// A name as a quoted identifier ("a""b").
std::string QuoteServerIdentifier(const std::string& name);

}  // namespace vornicle::store_detail
