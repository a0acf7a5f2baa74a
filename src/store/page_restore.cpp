/*
 * Carries out the page restore declared in page_restore.h. Begin opens the snapshot read-only and
 * the live file inside an exclusive transaction. Prepare writes a rollback journal of the live
 * pages that differ, and Apply copies the snapshot's pages in, then deletes that journal. Both
 * files are read and written only through the connections' own sqlite3_file objects, so the lock
 * taken in Begin is kept throughout. The steps share state through members: the page size and page
 * counts come from Begin, and the journalled page list and the prepared flag from Prepare.
 */
#include "store/page_restore.h"

#include "base/platform.h"
#include "base/system_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace vornicle::store_detail {

namespace {

// The bytes that open a valid journal header; Prepare writes them only after every record is on
// disk.
constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// Size of the journal's header sector, also recorded in the header at offset 20; the first record
// starts right after it.
constexpr uint32_t kSectorSize = 512;
// The engine's locks lie on the page holding this byte, which it never
// writes or journals (its number ends a journal's playback).
constexpr uint64_t kLockByte = 0x40000000;
// One read or write of a database file: as large as the engine's own
// largest (its file layer takes no more than 128 KiB at once).
constexpr size_t kPieceBytes = 64 * 1024;
// Prepare gathers journal records in memory and writes them once they pass 1 MiB, so a large
// journal costs few writes.
constexpr size_t kJournalBuffer = 1 << 20;

// Big-endian, the byte order of every integer in the database header and the journal.
uint32_t Get32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8
           | p[3];
}

void Put32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The page size of a rollback-journal database's header, else 0.
uint32_t PageSizeOf(const unsigned char* header)
{
    // Bytes 18 and 19 (write and read versions) are 1 only in rollback-journal mode, so a WAL
    // database yields 0 here.
    if (std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] != 1 || header[19] != 1)
        return 0;
    const uint32_t field = static_cast<uint32_t>(header[16]) << 8 | header[17];
    // The two-byte field stores 65536 as 1; e.g. bytes 0x10 0x00 give 4096. Anything that is not a
    // power of two from 512 to 65536 gives 0.
    const uint32_t size = field == 1 ? 65536 : field;
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

StoreError EngineError(int rc)
{
    const std::string message = sqlite3_errstr(rc);
    const StoreErrorKind kind = StoreErrorKindOfSqlite(rc, message);
    // A code the mapper reads as no failure is still reported as Other, because EngineError is
    // only called after a step failed.
    return {kind == StoreErrorKind::None ? StoreErrorKind::Other : kind, "restore: " + message};
}

StoreError FileError(const std::string& what, int e)
{
    StoreErrorKind kind = StoreErrorKind::Io;
    if (base::MeansDiskFull(e))
        kind = StoreErrorKind::DiskFull;
    else if (e == EROFS)
        kind = StoreErrorKind::ReadOnly;
    else if (e == EACCES || e == EPERM)
        kind = StoreErrorKind::Permission;
    return {kind, "restore: " + what + ": " + base::SystemErrorText(e, base::Access::Write)};
}

// A connection's main database file; null when it has none.
sqlite3_file* FileOf(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    // Asks the connection for the sqlite3_file it already has open, so reads and writes share its
    // locks; a file whose methods are null counts as none.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr
        || file->pMethods == nullptr)
        return nullptr;
    return file;
}

int ReadPiece(sqlite3_file* file, unsigned char* into, size_t bytes, uint64_t offset)
{
    // Goes to the VFS directly, past the engine's page cache; the byte count is narrowed to int,
    // which the piece sizes used here fit.
    return file->pMethods->xRead(file, into, static_cast<int>(bytes), static_cast<sqlite3_int64>(offset));
}

int WritePiece(sqlite3_file* file, const unsigned char* from, size_t bytes, uint64_t offset)
{
    return file->pMethods->xWrite(file, from, static_cast<int>(bytes), static_cast<sqlite3_int64>(offset));
}

std::string_view Bytes(const std::vector<unsigned char>& v, size_t size)
{
    return {reinterpret_cast<const char*>(v.data()), size};
}

}  // namespace

PageRestore::~PageRestore() { End(); }

void PageRestore::RollBack()
{
    // Any reading connection plays a journal left beside the file back.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(livePath_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        // The schema read is what sets the playback off; its result is ignored, and a failure
        // leaves the journal for the next opening.
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    // Closed even when opening failed, since sqlite3_open_v2 can hand back a handle on failure.
    sqlite3_close_v2(db);
}

void PageRestore::End()
{
    // The journal is deleted only while journalWritten_ is set; Apply clears the flag before
    // calling End on failure, so the journal survives to restore the live file.
    if (journalWritten_) {
        base::RemoveFile(journalPath_);
        journalWritten_ = false;
    }
    if (live_ != nullptr) {
        // An open transaction means the exclusive lock from Begin is still held; ending it and
        // closing the connection release the lock.
        if (sqlite3_get_autocommit(live_) == 0)
            sqlite3_exec(live_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(live_);
        live_ = nullptr;
        liveFile_ = nullptr;
    }
    if (source_ != nullptr) {
        sqlite3_close_v2(source_);
        source_ = nullptr;
        sourceFile_ = nullptr;
    }
}

PageRestore::Start PageRestore::Begin(const std::string& livePath, const std::string& sourcePath, int waitMilliseconds,
                                      StoreError& error)
{
    error = {};
    // Ends any earlier run, deleting its unapplied journal and releasing its lock, before the new
    // paths replace the old ones.
    End();
    livePath_ = livePath;
    journalPath_ = livePath + "-journal";
    prepared_ = false;
    journalled_.clear();
    // Every Unavailable exit closes both connections and keeps no lock.
    const auto unavailable = [this] {
        End();
        return Start::Unavailable;
    };
    int rc = sqlite3_open_v2(sourcePath.c_str(), &source_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_open_v2(livePath.c_str(), &live_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return unavailable();   // the backup says why, or creates a missing file
    // The wait applies to BEGIN EXCLUSIVE below, so other programs holding the file get
    // waitMilliseconds to let go.
    sqlite3_busy_timeout(live_, waitMilliseconds);
    // The exclusive lock; taking it rolls back what a killed writer left. A
    // file the engine cannot lock as a database (damaged, foreign) is left to
    // the backup, which replaces it as a whole.
    if ((rc = sqlite3_exec(live_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr)) != SQLITE_OK) {
        // Only a busy or locked code reports Failed, with the lock holders described; any other
        // failure is Unavailable.
        rc = sqlite3_extended_errcode(live_);
        if (StoreErrorKindOfSqlite(rc, {}) != StoreErrorKind::Busy)
            return unavailable();
        error = EngineError(rc);
        error.holder = DescribeLockHolders(livePath);
        End();
        return Start::Failed;
    }
    liveFile_ = FileOf(live_);
    sourceFile_ = FileOf(source_);
    sqlite3_int64 liveBytes = 0;
    sqlite3_int64 sourceBytes = 0;
    unsigned char sourceHeader[100] = {};
    // Both files must be at least one header long. The live header stays in liveHeader_ for
    // LiveHeader() and for the counter and cookie Apply raises.
    if (liveFile_ == nullptr || sourceFile_ == nullptr
        || liveFile_->pMethods->xFileSize(liveFile_, &liveBytes) != SQLITE_OK
        || sourceFile_->pMethods->xFileSize(sourceFile_, &sourceBytes) != SQLITE_OK
        || liveBytes < static_cast<sqlite3_int64>(sizeof liveHeader_)
        || sourceBytes < static_cast<sqlite3_int64>(sizeof sourceHeader)
        || ReadPiece(liveFile_, liveHeader_, sizeof liveHeader_, 0) != SQLITE_OK
        || ReadPiece(sourceFile_, sourceHeader, sizeof sourceHeader, 0) != SQLITE_OK)
        return unavailable();
    pageSize_ = PageSizeOf(liveHeader_);
    // Page counts are capped at half of UINT32_MAX, so page numbers and sums such as pages[i] +
    // run stay within 32 bits.
    if (pageSize_ == 0 || PageSizeOf(sourceHeader) != pageSize_ || liveBytes % pageSize_ != 0
        || sourceBytes % pageSize_ != 0 || liveBytes / pageSize_ > UINT32_MAX / 2
        || sourceBytes / pageSize_ > UINT32_MAX / 2)
        return unavailable();
    livePages_ = static_cast<uint32_t>(liveBytes / pageSize_);
    sourcePages_ = static_cast<uint32_t>(sourceBytes / pageSize_);
    return Start::Ready;
}

bool PageRestore::Prepare(const std::string& presentCopy, StoreError& error)
{
    error = {};
    // Prepare runs at most once per Begin; a second call, or a call without a live connection, is
    // refused.
    if (live_ == nullptr || prepared_) {
        error = {StoreErrorKind::Other, "restore: not begun"};
        return false;
    }
    base::File present;
    // An empty presentCopy means no copy of the live file is made.
    if (!presentCopy.empty()) {
        if (const int e = base::OpenFile(presentCopy, base::kOpenWrite | base::kOpenCreate | base::kOpenTruncate,
                                         present)) {
            error = FileError(presentCopy, e);
            return false;
        }
    }
    // The journal, with the live file's permissions; its header's first
    // 12 bytes (magic and record count) stay zero until every record is
    // written, so a journal cut short is never played back.
    base::FileStatus liveStatus;
    base::File journal;
    // The live file's status supplies the permissions, owner and group the journal is given, so
    // the journal matches the database file's access.
    int e = base::StatusOf(livePath_, liveStatus);
    if (e == 0)
        e = base::OpenFile(journalPath_, base::kOpenWrite | base::kOpenCreate | base::kOpenTruncate, journal,
                           liveStatus.permissions);
    if (e != 0) {
        error = FileError(journalPath_, e);
        return false;
    }
    // From here on, End deletes the journal if the run is abandoned before Apply.
    journalWritten_ = true;
    base::SetPermissions(journal, liveStatus.permissions);
    base::SetOwner(journal, liveStatus.owner, liveStatus.group);
    uint32_t nonce = 0;
    // The nonce seeds every record's checksum, so records left from a journal with another nonce
    // do not verify.
    sqlite3_randomness(sizeof nonce, &nonce);
    std::vector<unsigned char> buffer;
    buffer.reserve(kJournalBuffer + pageSize_ + 8);
    // The header sector's bytes 0-11 stay zero for now. The nonce goes at 12, the live page count
    // at 16 (the size playback restores), the sector size at 20 and the page size at 24.
    buffer.assign(kSectorSize, 0);
    Put32(&buffer[12], nonce);
    Put32(&buffer[16], livePages_);
    Put32(&buffer[20], kSectorSize);
    Put32(&buffer[24], pageSize_);

    // Number of the page holding the lock byte; e.g. with 4096-byte pages, 0x40000000 / 4096 + 1 =
    // 262145. A file under 1 GiB never reaches it.
    const uint32_t lockPage = static_cast<uint32_t>(kLockByte / pageSize_) + 1;
    // Pages per piece: 16 for 4096-byte pages, 1 for 65536-byte pages.
    const size_t piecePages = std::max<size_t>(1, kPieceBytes / pageSize_);
    std::vector<unsigned char> mine(piecePages * pageSize_);
    std::vector<unsigned char> theirs(piecePages * pageSize_);
    unsigned char word[4];
    // Walks the live file one piece at a time. A nonzero e, from a failed journal write, stops the
    // walk, and the failure is reported after the loop.
    for (uint32_t first = 1; first <= livePages_ && e == 0;) {
        // The last piece may be shorter: with 40 live pages and 16 per piece, the pieces cover
        // pages 1-16, 17-32 and 33-40.
        const uint32_t pages = static_cast<uint32_t>(std::min<size_t>(piecePages, livePages_ - first + 1));
        const uint64_t offset = static_cast<uint64_t>(first - 1) * pageSize_;
        const size_t bytes = static_cast<size_t>(pages) * pageSize_;
        if (const int rc = ReadPiece(liveFile_, mine.data(), bytes, offset); rc != SQLITE_OK) {
            error = EngineError(rc);
            return false;
        }
        if (present.isOpen() && (e = base::WriteAll(present, Bytes(mine, bytes))) != 0) {
            error = FileError(presentCopy, e);
            return false;
        }
        // How many pages of this piece the snapshot also holds; 0 once the piece starts past the
        // snapshot's end.
        const uint32_t shared = first <= sourcePages_ ? std::min(pages, sourcePages_ - first + 1) : 0;
        if (shared > 0) {
            if (const int rc = ReadPiece(sourceFile_, theirs.data(), static_cast<size_t>(shared) * pageSize_, offset);
                rc != SQLITE_OK) {
                error = EngineError(rc);
                return false;
            }
        }
        for (uint32_t i = 0; i < pages; ++i) {
            const uint32_t page = first + i;
            const unsigned char* content = mine.data() + static_cast<size_t>(i) * pageSize_;
            // Skipped are the lock page and pages identical in both files. Page 1 is always
            // journalled, since Apply rewrites its counters, and pages past the snapshot's end are
            // journalled because truncation removes them.
            if (page == lockPage
                || (page != 1 && i < shared
                    && std::memcmp(content, theirs.data() + static_cast<size_t>(i) * pageSize_, pageSize_) == 0))
                continue;
            journalled_.push_back(page);
            uint32_t sum = nonce;
            // The checksum is the nonce plus every 200th byte, counting down from pageSize - 200
            // and stopping before 0. For 4096 bytes these are offsets 3896, 3696, ... 96: twenty
            // bytes.
            for (uint32_t at = pageSize_ - 200; at > 0; at -= std::min<uint32_t>(200, at))
                sum += content[at];
            Put32(word, page);
            buffer.insert(buffer.end(), word, word + 4);
            buffer.insert(buffer.end(), content, content + pageSize_);
            Put32(word, sum);
            buffer.insert(buffer.end(), word, word + 4);
        }
        // The buffer is flushed only between pieces, so each write holds whole records.
        if (buffer.size() >= kJournalBuffer) {
            e = base::WriteAll(journal, Bytes(buffer, buffer.size()));
            buffer.clear();
        }
        first += pages;
    }
    if (e == 0 && !buffer.empty())
        e = base::WriteAll(journal, Bytes(buffer, buffer.size()));
    // The present copy is closed only after the journal writes succeeded; a failed close is
    // reported under the copy's own path.
    if (e == 0 && present.isOpen() && (e = present.close()) != 0) {
        error = FileError(presentCopy, e);
        return false;
    }
    // The records on disk first, then the header that makes them count.
    unsigned char head[12];
    std::memcpy(head, kJournalMagic, sizeof kJournalMagic);
    // The record count must equal the records written, since playback reads exactly that many.
    Put32(head + 8, static_cast<uint32_t>(journalled_.size()));
    if (e == 0)
        e = base::WriteAt(journal, 0, {reinterpret_cast<const char*>(head), sizeof head});
    // The journal's data is synced before its directory, so its content is durable before its
    // name.
    if (e == 0)
        e = base::SyncFileData(journal);
    if (e == 0)
        e = journal.close();
    if (e != 0) {
        error = FileError(journalPath_, e);
        return false;
    }
    // The journal's name on disk too, before the file it protects changes.
    base::SyncDirectory(base::DirectoryOf(livePath_));
    prepared_ = true;
    return true;
}

bool PageRestore::Apply(StoreError& error)
{
    error = {};
    if (!prepared_) {
        error = {StoreErrorKind::Other, "restore: not prepared"};
        return false;
    }
    // The pages to write: those journalled that the snapshot holds, and the
    // snapshot's pages past the live file's end; page by page in runs.
    std::vector<uint32_t> pages;
    // journalled_ ascends, and the pages appended after it are all above livePages_, so pages
    // ascends too; the run grouping below relies on that.
    for (const uint32_t page : journalled_)
        if (page <= sourcePages_)
            pages.push_back(page);
    const uint32_t lockPage = static_cast<uint32_t>(kLockByte / pageSize_) + 1;
    for (uint32_t page = livePages_ + 1; page <= sourcePages_; ++page)
        if (page != lockPage)
            pages.push_back(page);
    // One past the live file's change counter (offset 24) and schema cookie (offset 40), both from
    // the header read in Begin.
    const uint32_t counter = Get32(liveHeader_ + 24) + 1;
    const uint32_t cookie = Get32(liveHeader_ + 40) + 1;
    const size_t piecePages = std::max<size_t>(1, kPieceBytes / pageSize_);
    std::vector<unsigned char> piece(piecePages * pageSize_);
    std::vector<unsigned char> written(piecePages * pageSize_);
    // Each run of pages as the snapshot holds it, page 1 with the engine's
    // commit's raises: the change counter past the live file's, so every
    // other connection drops what it holds of the old pages, and the schema
    // cookie, so each reads the schema again.
    const auto runs = [&](const std::function<int(uint64_t offset, size_t bytes)>& each) {
        int rc = SQLITE_OK;
        for (size_t i = 0; i < pages.size() && rc == SQLITE_OK;) {
            size_t run = 1;
            // A run grows while page numbers are consecutive and fit one piece; e.g. pages 1, 2,
            // 3, 7 give the runs 1-3 and 7.
            while (i + run < pages.size() && run < piecePages && pages[i + run] == pages[i] + run)
                ++run;
            const uint64_t offset = static_cast<uint64_t>(pages[i] - 1) * pageSize_;
            const size_t bytes = run * pageSize_;
            rc = ReadPiece(sourceFile_, piece.data(), bytes, offset);
            // Offset 28 gets the snapshot's page count, 92 (version-valid-for) equals the new
            // counter, and 96 the library version, as a commit sets them, so the header agrees
            // with the new file size.
            if (rc == SQLITE_OK && pages[i] == 1) {
                Put32(&piece[24], counter);
                Put32(&piece[28], sourcePages_);
                Put32(&piece[40], cookie);
                Put32(&piece[92], counter);
                Put32(&piece[96], static_cast<uint32_t>(sqlite3_libversion_number()));
            }
            if (rc == SQLITE_OK)
                rc = each(offset, bytes);
            i += run;
        }
        return rc;
    };
    // The first pass writes each run; snapshot pages past the live end lengthen the file.
    int rc = runs([&](uint64_t offset, size_t bytes) { return WritePiece(liveFile_, piece.data(), bytes, offset); });
    // A smaller snapshot leaves live pages past its end; they are cut off, and Prepare journalled
    // each of them.
    if (rc == SQLITE_OK && sourcePages_ < livePages_)
        rc = liveFile_->pMethods->xTruncate(liveFile_, static_cast<sqlite3_int64>(sourcePages_) * pageSize_);
    // What was written is read back before it counts: the file must hold
    // the snapshot's pages and end where the snapshot ends.
    bool same = true;
    if (rc == SQLITE_OK)
        rc = runs([&](uint64_t offset, size_t bytes) {
            const int read = ReadPiece(liveFile_, written.data(), bytes, offset);
            same = same && read == SQLITE_OK && std::memcmp(written.data(), piece.data(), bytes) == 0;
            return read;
        });
    sqlite3_int64 size = 0;
    if (rc == SQLITE_OK && (rc = liveFile_->pMethods->xFileSize(liveFile_, &size)) == SQLITE_OK)
        same = same && size == static_cast<sqlite3_int64>(sourcePages_) * pageSize_;
    // The file is flushed only after the read-back and the size check; deleting the journal
    // afterwards is what commits.
    if (rc == SQLITE_OK)
        rc = liveFile_->pMethods->xSync(liveFile_, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK || !same) {
        // The journal stays and puts the live file back as it was: at once,
        // by the opening below, or else by the next one.
        error = rc != SQLITE_OK ? EngineError(rc)
                                : StoreError{StoreErrorKind::Damaged, "restore: the pages written read back different"};
        // Clearing journalWritten_ keeps End from deleting the journal. End then releases the
        // lock, so RollBack's connection can take it and play the journal back.
        journalWritten_ = false;
        End();
        RollBack();
        return false;
    }
    // A journal that is already gone (ENOENT) still counts as committed.
    if (const int e = base::RemoveFile(journalPath_); e != 0 && e != ENOENT) {
        error = FileError(journalPath_, e);
        journalWritten_ = false;
        End();
        RollBack();
        return false;
    }
    // On success there is no journal left to delete; End only closes the connections and releases
    // the lock.
    journalWritten_ = false;
    prepared_ = false;
    End();
    return true;
}

bool ReadFileHeader(sqlite3* db, unsigned char (&header)[100])
{
    // Reads through the connection's open file, so the bytes come as they lie on disk and not from
    // the engine's cache.
    sqlite3_file* file = FileOf(db);
    sqlite3_int64 bytes = 0;
    return file != nullptr && file->pMethods->xFileSize(file, &bytes) == SQLITE_OK
           && bytes >= static_cast<sqlite3_int64>(sizeof header)
           && ReadPiece(file, header, sizeof header, 0) == SQLITE_OK;
}

bool CopyFileBytes(sqlite3* db, const std::string& path, StoreError& error)
{
    error = {};
    sqlite3_file* file = FileOf(db);
    sqlite3_int64 size = 0;
    if (file == nullptr || file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
        // No file, or no size, is reported as a generic engine I/O error.
        error = EngineError(SQLITE_IOERR);
        return false;
    }
    base::File out;
    if (const int e = base::OpenFile(path, base::kOpenWrite | base::kOpenCreate | base::kOpenTruncate, out)) {
        error = FileError(path, e);
        return false;
    }
    std::vector<unsigned char> piece(kPieceBytes);
    // The size is read once before the loop, and the copy moves in pieces of 64 KiB at most; e.g.
    // 150 KiB goes as 64, 64 and 22 KiB.
    for (sqlite3_int64 offset = 0; offset < size;) {
        const size_t bytes = static_cast<size_t>(std::min<sqlite3_int64>(kPieceBytes, size - offset));
        if (const int rc = ReadPiece(file, piece.data(), bytes, static_cast<uint64_t>(offset)); rc != SQLITE_OK) {
            error = EngineError(rc);
            return false;
        }
        if (const int e = base::WriteAll(out, Bytes(piece, bytes))) {
            error = FileError(path, e);
            return false;
        }
        offset += static_cast<sqlite3_int64>(bytes);
    }
    if (const int e = out.close()) {
        error = FileError(path, e);
        return false;
    }
    return true;
}

}  // namespace vornicle::store_detail
