#pragma once
// Bringing a snapshot back into the live database file page by page, under
// a rollback journal that this module writes itself in SQLite's own format:
// only the pages that differ are journalled and written, each file is read
// and written in large pieces, and the journal and the database are made
// durable once each. The engine's own copy (the online backup) journals and
// writes every page of the month one at a time, with a flush each time its
// page cache fills.
//
// | step    | does                                                               |
// |---------|--------------------------------------------------------------------|
// | Begin   | opens the live database and takes its exclusive lock (waiting for  |
// |         | other programs as the store does: Failed, Busy, when they hold it  |
// |         | on), reads both files' headers. Unavailable (nothing done, no lock |
// |         | kept) unless both are rollback-journal databases of one page size, |
// |         | each a whole number of pages                                       |
// | Prepare | one pass over both files: the live file's bytes into presentCopy   |
// |         | (when given), the present content of every page that differs into  |
// |         | the journal, which is then flushed to disk with its folder. Until  |
// |         | Apply a kill leaves the live file as it is                         |
// | Apply   | writes the pages that differ (page 1 with the change counter and   |
// |         | the schema cookie raised past the live file's, as the engine's own |
// |         | commit does), trims the file to the snapshot's size, reads them    |
// |         | back, flushes the file, deletes the journal (the commit point) and |
// |         | ends the lock. A kill, a failure or pages that read back different |
// |         | before the journal goes leave a journal that puts the live file    |
// |         | back as it was (played back at once, else by the next opening)     |
// | (end)   | before Apply: the journal deleted, the lock ended, nothing changed |
//
// The journal is SQLite's rollback journal ("Database File Format", section
// 4): a 512-byte header sector (magic, record count, checksum nonce, the
// file's pages before, sector size, page size), then per page its number,
// its present content and a checksum (the nonce plus every 200th byte from
// the page's end). Page 1 is always journalled, and so are live pages past
// the snapshot's end; the lock-byte page of a file over 1 GiB never is.
//
// Every read and write of the live file goes through the locked
// connection's own file (SQLITE_FCNTL_FILE_POINTER): opening the file a
// second time and closing it would end every POSIX lock the process holds
// on it, the exclusive lock with them.
#include "store/store_error.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle::store_detail {

class PageRestore {
public:
    enum class Start { Ready, Unavailable, Failed };

    PageRestore() = default;
    PageRestore(const PageRestore&) = delete;
    PageRestore& operator=(const PageRestore&) = delete;
    ~PageRestore();

    Start Begin(const std::string& livePath, const std::string& sourcePath, int waitMilliseconds, StoreError& error);
    // The live file's first 100 bytes as they lie (after Begin).
    std::string_view LiveHeader() const { return {reinterpret_cast<const char*>(liveHeader_), sizeof liveHeader_}; }
    bool Prepare(const std::string& presentCopy, StoreError& error);
    bool Prepared() const { return prepared_; }
    // Pages journalled by Prepare: those that differ, page 1, and the live
    // pages past the snapshot's end.
    uint32_t JournalledPages() const { return static_cast<uint32_t>(journalled_.size()); }
    bool Apply(StoreError& error);

private:
    void End();
    void RollBack();

    std::string livePath_;
    std::string journalPath_;
    sqlite3* live_ = nullptr;     // holds the exclusive lock while a transaction is open
    sqlite3* source_ = nullptr;
    sqlite3_file* liveFile_ = nullptr;
    sqlite3_file* sourceFile_ = nullptr;
    unsigned char liveHeader_[100] = {};
    uint32_t pageSize_ = 0;
    uint32_t livePages_ = 0;
    uint32_t sourcePages_ = 0;
    std::vector<uint32_t> journalled_;   // in page order
    bool journalWritten_ = false;
    bool prepared_ = false;
};

// The first 100 bytes of db's main file as they lie; false when they cannot
// be read.
bool ReadFileHeader(sqlite3* db, unsigned char (&header)[100]);
// The bytes of db's main file as they lie, into a new file at path; the
// caller holds the database's lock. False (error says why) when they cannot
// be read or written.
bool CopyFileBytes(sqlite3* db, const std::string& path, StoreError& error);

}  // namespace vornicle::store_detail
