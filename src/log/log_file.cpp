#include "log/log_file.h"

#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace vornicle {

namespace {

namespace os = base;

constexpr std::string_view kLockName = ".vornicle-log.lock";
constexpr std::string_view kTemporarySuffix = ".vornicle-tmp";

// A log file given through a symbolic link is written where the link points;
// the link stays.
std::string followLink(const std::string& path)
{
    os::FileStatus st;
    if (os::LinkStatusOf(path, st) != 0 || st.type != os::FileType::SymbolicLink)
        return path;
    std::string target;
    return os::ResolvePath(path, target) == 0 ? target : path;
}

// Copies the rest of in to out.
int copyRest(const os::File& in, const os::File& out)
{
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        size_t n = 0;
        if (const int e = os::ReadSome(in, buffer.data(), buffer.size(), n))
            return e;
        if (n == 0)
            return 0;
        if (const int e = os::WriteAll(out, std::string_view(buffer.data(), n)))
            return e;
    }
}

// Removes what killed writers left in the directory (only while the lock is
// held, when no live writer has a temporary file open).
void sweepTemporaries(const std::string& directory)
{
    std::vector<std::string> names;
    os::ListDirectory(directory, names);
    for (const std::string& name : names) {
        if (name.size() > 1 + kTemporarySuffix.size() && name.front() == '.' && name.ends_with(kTemporarySuffix))
            os::RemoveFile(directory + "/" + name);
    }
}

}  // namespace

LogDirectoryLock::LogDirectoryLock(const std::string& directory, int timeoutMs)
{
    const std::string path = directory + "/" + std::string(kLockName);
    error_ = os::OpenFile(path, os::kOpenRead | os::kOpenWrite | os::kOpenCreate | os::kOpenNoFollow, file_);
    if (error_) {
        // A lock file made by someone else serves read-only as well; without
        // one, the reason is why it could not be made.
        if (error_ != EACCES && error_ != EPERM && error_ != EROFS)
            return;
        if (os::OpenFile(path, os::kOpenRead | os::kOpenNoFollow, file_) != 0)
            return;
        error_ = 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const int e = os::TryLockFile(file_);
        if (e == 0)
            return;
        if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL)
            return;  // a file system without locks: write unlocked rather than not at all
        if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            error_ = e;
            file_.close();
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

LogDirectoryLock::~LogDirectoryLock() = default;  // closing the file releases the lock

std::string LogTemporaryPath(const std::string& path)
{
    return os::DirectoryOf(path) + "/." + os::FileNameOf(path) + std::string(kTemporarySuffix);
}

int PrependBytesToFile(const std::string& requestedPath, std::string_view bytes, int lockTimeoutMs,
                       std::string* failedFile)
{
    const std::string path = followLink(requestedPath);
    const std::string directory = os::DirectoryOf(path);
    const auto failedOn = [failedFile](const std::string& file, int e) {
        if (failedFile != nullptr)
            *failedFile = file;
        return e;
    };
    LogDirectoryLock lock(directory, lockTimeoutMs);
    if (lock.error())
        return failedOn(directory + "/" + std::string(kLockName), lock.error());
    sweepTemporaries(directory);

    os::File old;
    os::FileStatus oldStat;
    if (const int e = os::OpenFile(path, os::kOpenRead | os::kOpenNonBlocking, old)) {
        if (e != ENOENT)
            return failedOn(path, e);
    } else {
        if (const int e2 = os::StatusOfFile(old, oldStat))
            return failedOn(path, e2);
        if (oldStat.type == os::FileType::Directory)
            return failedOn(path, EISDIR);
        if (oldStat.type != os::FileType::Regular)
            return failedOn(path, ENODEV);
    }

    const std::string temporary = LogTemporaryPath(path);
    os::File out;
    if (const int e = os::OpenFile(temporary, os::kOpenWrite | os::kOpenCreate | os::kOpenTruncate | os::kOpenNoFollow,
                                   out))
        return failedOn(temporary, e);
    auto fail = [&](int e) {
        out.close();
        os::RemoveFile(temporary);
        return failedOn(temporary, e);
    };
    if (old.isOpen()) {
        // The new version keeps the old one's permissions (and owner, where allowed).
        if (const int e = os::SetPermissions(out, oldStat.permissions))
            return fail(e);
        os::SetOwner(out, oldStat.owner, oldStat.group);
    }
    if (const int e = os::WriteAll(out, bytes))
        return fail(e);
    if (old.isOpen()) {
        if (const int e = copyRest(old, out)) {
            fail(e);
            return failedOn(path, e);
        }
        old.close();
    }
    if (const int e = os::SyncFileData(out))
        return fail(e);
    if (const int e = out.close())
        return fail(e);
    if (const int e = os::ReplaceFile(temporary, path)) {
        fail(e);
        return failedOn(path, e);
    }
    return 0;
}

}  // namespace vornicle
