#pragma once
// Where the database lies: a file path (CBC.db) or a PostgreSQL server's
// connection string.
//
// | location                                  | IsServerLocation | ShownLocation                    |
// |-------------------------------------------|------------------|----------------------------------|
// | /home/clerk/vornicle/CBC.db               | false            | as given                          |
// | postgresql://clerk@db.office/canteen      | true             | as given                          |
// | postgres://clerk:secret@db:5433/canteen   | true             | postgres://clerk@db:5433/canteen  |
// | postgresql:///canteen?passw%6Frd=secret   | true             | postgresql:///canteen             |
// | postgresql://clerk:a?b@db/canteen         | true             | postgresql://（连接字符串无法解析，不显示）|
// | postgresql://c@/x?host=/run/pg&port=1     | true             | as given                          |
// | host=db user=clerk password='a b'         | false            | postgresql://clerk@db/             |
//
// A password never reaches a log line, a message or an error text: every
// text that names the location uses ShownLocation, which reads the text with
// libpq's own parser (PQconninfoParse: a URL with its percent escapes, or
// key=value pairs with their quotes) and builds the shown text from what it
// read, leaving out the password and a database name that is itself a
// connection string; a text libpq cannot read is not shown at all. libpq
// reads a password left out of the string from PGPASSFILE (~/.pgpass) as
// usual.
#include <string>

namespace vornicle {

bool IsServerLocation(const std::string& location);

// The location without any password (see above).
std::string ShownLocation(const std::string& location);

}  // namespace vornicle
