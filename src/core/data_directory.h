#pragma once
// Where the program keeps CBC.db and the daily logs.
//
// | given (--home) | VORNICLE_HOME | the program is          | data directory                                   |
// |----------------|---------------|-------------------------|--------------------------------------------------|
// | DIR            | any           | any                     | DIR                                              |
// | —              | DIR           | any                     | DIR                                              |
// | —              | —             | run from its build tree | the executable's own directory                   |
// | —              | —             | installed               | $XDG_DATA_HOME/vornicle, else                    |
// |                |               |                         | ~/.local/share/vornicle                          |
//
// Relative directories are taken from the working directory. An installed
// program cannot write beside itself (bin/ belongs to the system), so it
// keeps its data in the user's data folder. "Installed" is told by the
// marker file the installation puts at share/vornicle/installed beside the
// executable's bin folder (kInstalledMarker): it moves with the
// installation (any prefix, DESTDIR, a package unpacked anywhere), needs no
// path compiled into the program, and a build tree never has one.
#include <QString>

namespace vornicle {

// The marker's path relative to the executable's directory.
inline constexpr const char* kInstalledMarker = "../share/vornicle/installed";

QString ResolveDataDirectory(const QString& given = QString());

// Whether the running executable is an installed one (its marker exists).
bool RunsInstalled();

// The database the program works on: the server VORNICLE_DATABASE names
// ("postgresql://…"), else CBC.db inside the data directory. The logs stay
// in the data directory either way.
QString DatabasePathIn(const QString& dataDirectory);

}  // namespace vornicle
