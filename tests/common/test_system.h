#pragma once
// What the tests ask of the operating system beyond Qt, one file per system
// (test_system_posix.cpp, test_system_windows.cpp), so that no test needs a
// system's own header.
//
// | call                  | POSIX                      | Windows                                  |
// |-----------------------|----------------------------|------------------------------------------|
// | PermissionBitsBind()  | not for root (geteuid 0)   | never: a folder has no write bit to take |
// | HasPermissionBits()   | yes                        | no (0666 reported, setting does nothing) |
// | TestProcessId()       | getpid                     | GetCurrentProcessId                      |
// | HoldersAlwaysNamed()  | yes (/proc/locks)          | no: the Restart Manager may name nobody  |
// |                       |                            | (wine's never does)                      |
// | ExecutableSuffix()    | ""                         | ".exe"                                   |
// | MakeFifo(path)        | mkfifo 0600                | false: Windows has no FIFOs              |
// | PokeFifo(path)        | opens it to write at once  | nothing                                  |
// |                       | and closes it: a reader    |                                          |
// |                       | waiting on it gets its end |                                          |
#include <string>

namespace vornicle::test {

// Whether taking a permission bit away (QFile::setPermissions) stops this
// process from writing: the cases that need it skip where it does not.
bool PermissionBitsBind();

// Whether files carry POSIX permission bits at all (platform.h reports
// 0666 on a system without them).
bool HasPermissionBits();

long TestProcessId();

// Whether the store always names the program holding a database lock.
bool HoldersAlwaysNamed();

// What a program's file name ends with, as the system names processes.
const char* ExecutableSuffix();

bool MakeFifo(const std::string& path);
void PokeFifo(const std::string& path);

}  // namespace vornicle::test
