/*
 * Provides an SQLite file-system layer over the default one that holds back small consecutive
 * writes and reads ahead. Open wraps only the main database and its journal: a GatheredFile sits
 * at the front of the file block the engine allocates, with the file below placed right after it.
 * Write appends each write that continues the current run to a memory buffer, and WriteOut sends
 * the run down in 64 KiB pieces before every other operation on the file. Read serves in-order
 * database reads from a 256 KiB buffer. Forget empties that buffer whenever the file may have
 * changed under it. ShmMap switches a file to pass-through once WAL shared memory is mapped.
 */
#include "store/gathered_writes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace vornicle::store_detail {

namespace {

// The largest run kept in memory before it is written, and the largest
// piece given to the file below at once (its writes take at most 128 KiB - 1).
constexpr size_t kGatherBytes = size_t(4) << 20;
// Writes larger than one piece are never gathered; Write sends them straight down.
constexpr size_t kPieceBytes = size_t(64) << 10;
// What one read of the database file reads ahead when the engine reads it
// in order.
constexpr size_t kAheadBytes = size_t(256) << 10;

// base must come first so the sqlite3_file* the engine passes can be cast to this struct. The
// block is not constructed by C++, so the two vectors are created with new in Open and deleted in
// Close.
struct GatheredFile {
    sqlite3_file base;          // its methods: kMethods
    sqlite3_file* real;         // the file below, in the same allocation
    std::vector<char>* run;     // the gathered run of bytes ...
    sqlite3_int64 runOffset;    // ... and where it goes
    bool straight;              // WAL mode: no longer gathered
    bool database;              // the database file (read ahead), not its journal
    int lock;                   // the lock level held
    std::vector<char>* ahead;   // the bytes read ahead ...
    sqlite3_int64 aheadOffset;  // ... from here
    // Starts at -1, so the first read is never taken as sequential. For example, with reads of
    // 4096 bytes at 0 and then at 4096, the second read's offset equals readEnd, so it fills the
    // buffer from 4096.
    sqlite3_int64 readEnd;      // where the last read ended
};

// The bytes read ahead are the file's only while the lock held keeps every
// other writer out and nothing was written through this file since.
void Forget(GatheredFile* g) { g->ahead->clear(); }

sqlite3_vfs* Below(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
GatheredFile* Of(sqlite3_file* f) { return reinterpret_cast<GatheredFile*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->real; }

// Writes the gathered run.
int WriteOut(sqlite3_file* f)
{
    // The read-ahead is dropped only when bytes are really written, since they may overlap it. A
    // 150 KiB run at 8192 goes down as 65536 bytes at 8192, 65536 at 73728 and 22528 at 139264;
    // the first failure stops the loop.
    GatheredFile* g = Of(f);
    std::vector<char>& run = *g->run;
    if (!run.empty())
        Forget(g);
    int rc = SQLITE_OK;
    for (size_t at = 0; at < run.size() && rc == SQLITE_OK; at += kPieceBytes) {
        const size_t n = std::min(kPieceBytes, run.size() - at);
        rc = g->real->pMethods->xWrite(g->real, run.data() + at, static_cast<int>(n),
                                       g->runOffset + static_cast<sqlite3_int64>(at));
    }
    // The run is emptied even after a failed piece; the error becomes the result of whichever
    // operation flushed.
    run.clear();
    return rc;
}

int Close(sqlite3_file* f)
{
    GatheredFile* g = Of(f);
    const int written = WriteOut(f);
    const int closed = g->real->pMethods->xClose(g->real);
    delete g->run;
    g->run = nullptr;
    delete g->ahead;
    g->ahead = nullptr;
    return written != SQLITE_OK ? written : closed;
}

int Read(sqlite3_file* f, void* into, int amount, sqlite3_int64 offset)
{
    // The file below must hold every gathered byte before anything is read from it.
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    GatheredFile* g = Of(f);
    const auto n = static_cast<size_t>(amount);
    std::vector<char>& ahead = *g->ahead;
    const bool sequential = offset == g->readEnd;
    g->readEnd = offset + amount;
    // Reads go straight down for the journal, in WAL mode, without at least a shared lock (another
    // writer could change the file), or when larger than 64 KiB, a quarter of the buffer.
    if (!g->database || g->straight || g->lock < SQLITE_LOCK_SHARED || n > kAheadBytes / 4)
        return g->real->pMethods->xRead(g->real, into, amount, offset);
    // True when the whole request lies in the buffer: with aheadOffset 4096 and 262144 bytes held,
    // a 4096-byte read at 200704 ends at byte 200704 of the buffer and is served from memory.
    const auto within = [&] {
        return offset >= g->aheadOffset
               && static_cast<size_t>(offset - g->aheadOffset) + n <= ahead.size();
    };
    // Only an in-order read refills the buffer; a random miss leaves the buffer as it is.
    if (!within() && sequential) {
        // The next piece of the file, as far as it goes.
        sqlite3_int64 size = 0;
        if (g->real->pMethods->xFileSize(g->real, &size) == SQLITE_OK && offset < size) {
            // The buffer stops at the end of the file: in a 100 KiB file, a fill at 90 KiB takes
            // 10 KiB.
            const auto take = static_cast<size_t>(std::min<sqlite3_int64>(kAheadBytes, size - offset));
            // Reserving once keeps later refills from reallocating.
            if (ahead.capacity() < kAheadBytes)
                ahead.reserve(kAheadBytes);
            ahead.resize(take);
            // On a failed fill the buffer is emptied, so the request below goes straight down and
            // reports its own error.
            if (g->real->pMethods->xRead(g->real, ahead.data(), static_cast<int>(take), offset) == SQLITE_OK)
                g->aheadOffset = offset;
            else
                Forget(g);
        }
    }
    // This also covers a read that runs past the end of a short buffer near the end of the file.
    if (!within())
        return g->real->pMethods->xRead(g->real, into, amount, offset);
    std::memcpy(into, ahead.data() + (offset - g->aheadOffset), n);
    return SQLITE_OK;
}

int Write(sqlite3_file* f, const void* bytes, int amount, sqlite3_int64 offset)
{
    GatheredFile* g = Of(f);
    const auto n = static_cast<size_t>(amount);
    std::vector<char>& run = *g->run;
    // A write is appended only when it starts exactly where the run ends and the run stays within
    // 4 MiB. A run of 4096 bytes at 8192 takes a write at 12288; a write at 16384 starts a new
    // run.
    if (!g->straight && !run.empty() && offset == g->runOffset + static_cast<sqlite3_int64>(run.size())
        && run.size() + n <= kGatherBytes) {
        run.insert(run.end(), static_cast<const char*>(bytes), static_cast<const char*>(bytes) + n);
        return SQLITE_OK;
    }
    // Any other write first pushes the current run down and drops the read-ahead, since this write
    // changes the file.
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    Forget(g);
    // A single write over 64 KiB is not gathered; this also holds for a file already switched to
    // pass-through.
    if (g->straight || n > kPieceBytes)
        return g->real->pMethods->xWrite(g->real, bytes, amount, offset);
    // Reserving the full 4 MiB once keeps appends from reallocating.
    if (run.capacity() < kGatherBytes)
        run.reserve(kGatherBytes);
    run.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + n);
    g->runOffset = offset;
    return SQLITE_OK;
}

int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    // The read-ahead is dropped even when no run is pending, because bytes past the new size no
    // longer exist.
    Forget(Of(f));
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    return Real(f)->pMethods->xTruncate(Real(f), size);
}

// The sync must cover every gathered write, so the run goes down first.
int Sync(sqlite3_file* f, int flags)
{
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    return Real(f)->pMethods->xSync(Real(f), flags);
}

// The run may extend the file, so it is written before the size is asked.
int FileSize(sqlite3_file* f, sqlite3_int64* size)
{
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    return Real(f)->pMethods->xFileSize(Real(f), size);
}

// The recorded level decides whether Read may use the read-ahead.
int Lock(sqlite3_file* f, int level)
{
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    const int rc = Real(f)->pMethods->xLock(Real(f), level);
    if (rc == SQLITE_OK)
        Of(f)->lock = level;
    return rc;
}

int Unlock(sqlite3_file* f, int level)
{
    GatheredFile* g = Of(f);
    // The run goes down before the lock is released so that another program sees it. The unlock is
    // tried even if that write failed, and the write's error takes precedence in the result.
    const int written = WriteOut(f);
    // Without a lock another program may write the file.
    if (level < SQLITE_LOCK_SHARED)
        Forget(g);
    const int rc = Real(f)->pMethods->xUnlock(Real(f), level);
    if (rc == SQLITE_OK)
        g->lock = level;
    return written != SQLITE_OK ? written : rc;
}

// Only asks about locks, so nothing gathered needs writing.
int CheckReservedLock(sqlite3_file* f, int* out)
{
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}

// A file control may act on the file below in any way, so the run goes down and the read-ahead is
// dropped.
int FileControl(sqlite3_file* f, int op, void* arg)
{
    Forget(Of(f));
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}

int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }

int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    // From here on this file neither gathers nor reads ahead, because other connections read the
    // database while a writer holds its lock. A layer below without shared memory gets
    // SQLITE_IOERR_SHMMAP.
    Of(f)->straight = true;
    Forget(Of(f));
    const sqlite3_io_methods* m = Real(f)->pMethods;
    return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(Real(f), region, size, extend, out) : SQLITE_IOERR_SHMMAP;
}

int ShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    const sqlite3_io_methods* m = Real(f)->pMethods;
    return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(Real(f), offset, n, flags) : SQLITE_IOERR_SHMLOCK;
}

void ShmBarrier(sqlite3_file* f)
{
    const sqlite3_io_methods* m = Real(f)->pMethods;
    if (m->iVersion >= 2 && m->xShmBarrier)
        m->xShmBarrier(Real(f));
}

int ShmUnmap(sqlite3_file* f, int deleteFlag)
{
    const sqlite3_io_methods* m = Real(f)->pMethods;
    // Without shared-memory support below, there is nothing to unmap, so success is reported.
    return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(Real(f), deleteFlag) : SQLITE_OK;
}

int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    *out = nullptr;
    if (const int rc = WriteOut(f); rc != SQLITE_OK)
        return rc;
    const sqlite3_io_methods* m = Real(f)->pMethods;
    return m->iVersion >= 3 && m->xFetch ? m->xFetch(Real(f), offset, amount, out) : SQLITE_OK;
}

int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    const sqlite3_io_methods* m = Real(f)->pMethods;
    return m->iVersion >= 3 && m->xUnfetch ? m->xUnfetch(Real(f), offset, page) : SQLITE_OK;
}

// Version 3 lets the engine call the shared-memory and fetch entries. The entries are positional
// and must follow the field order of sqlite3_io_methods.
const sqlite3_io_methods kMethods = {
    3,          Close,         Read,       Write,    Truncate,   Sync,    FileSize, Lock,
    Unlock,     CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics,
    ShmMap,     ShmLock,       ShmBarrier, ShmUnmap, Fetch,      Unfetch,
};

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    sqlite3_vfs* below = Below(vfs);
    // Only the database and its journal are gathered (a read-only database
    // is read ahead); any other file is the file below itself.
    if ((flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) == 0)
        return below->xOpen(below, name, f, flags, outFlags);
    GatheredFile* g = Of(f);
    // Null methods keep the engine from calling Close on a half-built file if this open fails.
    g->base.pMethods = nullptr;
    g->real = reinterpret_cast<sqlite3_file*>(g + 1);
    const int rc = below->xOpen(below, name, g->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // The file below may have been given methods despite failing, so it is closed here,
        // because the engine only sees base.
        if (g->real->pMethods != nullptr)
            g->real->pMethods->xClose(g->real);
        return rc;
    }
    g->run = new (std::nothrow) std::vector<char>();
    g->ahead = new (std::nothrow) std::vector<char>();
    // If either allocation fails, both are deleted (deleting null does nothing), the file below is
    // closed and base stays without methods.
    if (g->run == nullptr || g->ahead == nullptr) {
        delete g->run;
        delete g->ahead;
        g->real->pMethods->xClose(g->real);
        return SQLITE_NOMEM;
    }
    g->runOffset = 0;
    g->straight = false;
    g->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    g->lock = SQLITE_LOCK_NONE;
    g->aheadOffset = 0;
    g->readEnd = -1;
    g->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) { return Below(vfs)->xDelete(Below(vfs), name, syncDir); }
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return Below(vfs)->xAccess(Below(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out)
{
    return Below(vfs)->xFullPathname(Below(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Below(vfs)->xDlOpen(Below(vfs), name); }
void DlError(sqlite3_vfs* vfs, int n, char* out) { Below(vfs)->xDlError(Below(vfs), n, out); }
void (*DlSym(sqlite3_vfs* vfs, void* lib, const char* symbol))(void)
{
    return Below(vfs)->xDlSym(Below(vfs), lib, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* lib) { Below(vfs)->xDlClose(Below(vfs), lib); }
int Randomness(sqlite3_vfs* vfs, int n, char* out) { return Below(vfs)->xRandomness(Below(vfs), n, out); }
int Sleep(sqlite3_vfs* vfs, int microseconds) { return Below(vfs)->xSleep(Below(vfs), microseconds); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Below(vfs)->xCurrentTime(Below(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int n, char* out)
{
    return Below(vfs)->xGetLastError ? Below(vfs)->xGetLastError(Below(vfs), n, out) : 0;
}
// Without the 64-bit call below, days from xCurrentTime are converted to milliseconds: 2.5 days
// gives 216000000.
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    if (Below(vfs)->iVersion >= 2 && Below(vfs)->xCurrentTimeInt64)
        return Below(vfs)->xCurrentTimeInt64(Below(vfs), out);
    double days = 0;
    const int rc = Below(vfs)->xCurrentTime(Below(vfs), &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

}  // namespace

// call_once registers the layer a single time even when the first calls race. The result is null
// when there is no default file system or registration fails. Registration passes 0, so this layer
// never becomes the default and callers must name it.
const char* GatheredWritesVfs()
{
    static sqlite3_vfs vfs{};
    static const char* name = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
        if (below == nullptr)
            return;
        vfs.iVersion = 2;
        // The engine allocates this many bytes per open file, enough for GatheredFile followed by
        // the file below that Open places at g + 1.
        vfs.szOsFile = static_cast<int>(sizeof(GatheredFile)) + below->szOsFile;
        vfs.mxPathname = below->mxPathname;
        vfs.zName = "vornicle-gathered";
        // Below() reads the wrapped file system back from here.
        vfs.pAppData = below;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        if (sqlite3_vfs_register(&vfs, 0) == SQLITE_OK)
            name = vfs.zName;
    });
    return name;
}

}  // namespace vornicle::store_detail
