#pragma once
// A file layer under the store's own connection that gathers the writes to
// the database file and its rollback journal: the engine writes a changed
// page as one call (the journal: three, the page's number, its content and
// its checksum), so a match or a save over a month makes some hundred
// thousand small writes, each a system call. Here a write that continues
// the one before is kept in memory and the run is written as one piece.
//
// Nothing the engine relies on changes: a write is only ever as durable as
// the next sync of its file, and every other call on the file (a sync, a
// read, its size, a truncation, a lock taken or given up, closing it, any
// file control) first writes what is gathered, so the engine, and another
// program once the lock is given up, sees every byte where it wrote it. A
// failure of a gathered write is the failure of the call that wrote it
// out. Temporary files, the WAL and its shared memory pass straight
// through, and a database in WAL mode (its shared memory mapped) is no
// longer gathered: there other programs read the file while a writer holds
// its lock.
//
// | routine           | does                                                     |
// |-------------------|----------------------------------------------------------|
// | GatheredWritesVfs | the name of the layer (registered at the first call, over |
// |                   | the default file system), to open a connection with; null |
// |                   | when it cannot be registered (the default is used then)  |
namespace vornicle::store_detail {

const char* GatheredWritesVfs();

}  // namespace vornicle::store_detail
