#pragma once
// Where the database lies: a file path (CBC.db) or a PostgreSQL server's
// connection string.
//
// | location                                  | IsServerLocation | ShownLocation                    |
// |-------------------------------------------|------------------|----------------------------------|
// | /home/clerk/vornicle/CBC.db               | false            | as given                          |
// | postgresql://clerk@db.office/canteen      | true             | as given                          |
// | postgres://clerk:secret@db/canteen?x=1    | true             | postgres://clerk@db/canteen?x=1   |
// | postgresql:///canteen?password=secret     | true             | postgresql:///canteen             |
//
// A password never reaches a log line, a message or an error text: every
// text that names the location uses ShownLocation. libpq reads a password
// left out of the string from PGPASSFILE (~/.pgpass) as usual.
#include <string>

namespace vornicle {

bool IsServerLocation(const std::string& location);

// The location without any password (the user name's ":password" and a
// "password" parameter dropped).
std::string ShownLocation(const std::string& location);

}  // namespace vornicle
