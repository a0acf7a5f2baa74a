#pragma once
// The log's file steps below Qt: a lock shared by every process and thread
// that writes log files in one directory, and the insertion of bytes at the
// top of a file by writing its new version beside it and renaming it into
// place. This is the only code of the log that locks, flushes or renames files
// (through base/platform.h).
//
// | Step                  | What is done                                            | A kill -9 during it leaves      |
// |-----------------------|---------------------------------------------------------|---------------------------------|
// | lock                  | flock on ".vornicle-log.lock" in the file's directory,  | the old file (the lock dies     |
// |                       | polled until the timeout (then EWOULDBLOCK)             | with the process)               |
// | sweep                 | every ".NAME.vornicle-tmp" in the directory is removed: | the old file                    |
// |                       | under the lock, only a killed writer can have left one  |                                 |
// | write the temporary   | ".NAME.vornicle-tmp": the new bytes, then the old       | the old file and the temporary  |
// |                       | file's bytes, the old file's permissions, fdatasync     | (swept by the next writer)      |
// | rename                | the temporary over NAME, then fsync of the directory    | the old or the new file, whole  |
//
// A file that cannot be replaced this way (no temporary can be created beside
// it, a full disk, ...) is never rewritten in place: it keeps its old content
// and the error is returned. Errors are errno values, 0 for success.
#include "base/platform.h"

#include <string>
#include <string_view>

namespace vornicle {

// How long a writer waits for another one before giving up.
inline constexpr int kLogLockTimeoutMs = 20'000;

// The lock of one directory's log files, held from construction to
// destruction. Separate instances exclude each other, also within a process.
class LogDirectoryLock {
public:
    LogDirectoryLock(const std::string& directory, int timeoutMs);
    ~LogDirectoryLock();
    LogDirectoryLock(const LogDirectoryLock&) = delete;
    LogDirectoryLock& operator=(const LogDirectoryLock&) = delete;

    // 0 when the lock is held (or the file system has no locks), else errno.
    int error() const { return error_; }

private:
    base::File file_;
    int error_ = 0;
};

// The temporary file a rewrite of path writes beside it.
std::string LogTemporaryPath(const std::string& path);

// Inserts bytes at the top of the file at path (created when missing), by the
// steps above. 0 on success, else the errno of the step that failed, and in
// *failedFile (when given) the file it failed on: the lock file, the
// temporary file or the log file itself. A log file that is there but not a
// regular file (a FIFO, a device) is ENODEV, a folder EISDIR.
int PrependBytesToFile(const std::string& path, std::string_view bytes, int lockTimeoutMs = kLogLockTimeoutMs,
                       std::string* failedFile = nullptr);

}  // namespace vornicle
