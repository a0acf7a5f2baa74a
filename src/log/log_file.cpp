#include "log/log_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vornicle {

namespace {

constexpr std::string_view kLockName = ".vornicle-log.lock";
constexpr std::string_view kTemporarySuffix = ".vornicle-tmp";

// Closes a descriptor at the end of a scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now and tells whether that went well.
    int close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A log file given through a symbolic link is written where the link points;
// the link stays.
std::string followLink(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

int writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Copies the rest of in to out.
int copyRest(int in, int out)
{
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (const int e = writeAll(out, buffer.data(), static_cast<size_t>(n)))
            return e;
    }
}

// Removes what killed writers left in the directory (only while the lock is
// held, when no live writer has a temporary file open).
void sweepTemporaries(const std::string& directory)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() > 1 + kTemporarySuffix.size() && name.front() == '.' && name.ends_with(kTemporarySuffix))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void syncDirectory(const std::string& directory)
{
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

}  // namespace

LogDirectoryLock::LogDirectoryLock(const std::string& directory, int timeoutMs)
{
    const std::string path = directory + "/" + std::string(kLockName);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
        // A lock file made by someone else serves read-only as well; without
        // one, the reason is why it could not be made.
        error_ = errno;
        if (error_ == EACCES || error_ == EPERM || error_ == EROFS)
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0)
            return;
        error_ = 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        const int e = errno;
        if (e == EINTR)
            continue;
        if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL)
            return;  // a file system without locks: write unlocked rather than not at all
        if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            error_ = e;
            ::close(fd_);
            fd_ = -1;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

LogDirectoryLock::~LogDirectoryLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // releases the lock
}

std::string LogTemporaryPath(const std::string& path)
{
    return directoryOf(path) + "/." + baseNameOf(path) + std::string(kTemporarySuffix);
}

int PrependBytesToFile(const std::string& requestedPath, std::string_view bytes, int lockTimeoutMs)
{
    const std::string path = followLink(requestedPath);
    const std::string directory = directoryOf(path);
    LogDirectoryLock lock(directory, lockTimeoutMs);
    if (lock.error())
        return lock.error();
    sweepTemporaries(directory);

    Fd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat oldStat {};
    if (old.get() < 0) {
        if (errno != ENOENT)
            return errno;
    } else {
        if (::fstat(old.get(), &oldStat) != 0)
            return errno;
        if (S_ISDIR(oldStat.st_mode))
            return EISDIR;
        if (!S_ISREG(oldStat.st_mode))
            return EINVAL;
    }

    const std::string temporary = LogTemporaryPath(path);
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (out.get() < 0)
        return errno;
    auto fail = [&](int e) {
        out.reset();
        ::unlink(temporary.c_str());
        return e;
    };
    if (old.get() >= 0) {
        // The new version keeps the old one's permissions (and owner, where allowed).
        if (::fchmod(out.get(), oldStat.st_mode & 07777) != 0)
            return fail(errno);
        [[maybe_unused]] const int ignored = ::fchown(out.get(), oldStat.st_uid, oldStat.st_gid);
    }
    if (const int e = writeAll(out.get(), bytes.data(), bytes.size()))
        return fail(e);
    if (old.get() >= 0) {
        if (const int e = copyRest(old.get(), out.get()))
            return fail(e);
        old.reset();
    }
    if (::fdatasync(out.get()) != 0 && errno != EINVAL)
        return fail(errno);
    if (const int e = out.close())
        return fail(e);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno);
    syncDirectory(directory);
    return 0;
}

}  // namespace vornicle
