// The operating system on POSIX (Linux, the BSDs, macOS): the only file of
// the program that includes the system's own headers.
#include "base/platform.h"

#include "base/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vornicle::base {

namespace {

// The handle is stored as std::intptr_t so one File type serves every system; on POSIX it narrows
// back to the int descriptor, and a closed File's -1 stays -1, so a call on it fails in the system
// with EBADF.
int fdOf(const File& file)
{
    return static_cast<int>(file.handle());
}

// Runs a call that returns -1 with errno set, again while it is interrupted.
template <typename Call>
int retry(Call call)
{
    // Only for calls that return 0 on success. Any other result counts as a failure and errno is
    // read: fsync failing with EINTR goes round again, and failing with EIO returns EIO. The read
    // and write loops below count bytes, so they are written out by hand instead.
    for (;;) {
        if (call() == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// Sockets, FIFOs and devices all fall to Other. SymbolicLink can come only from an lstat status,
// because stat and fstat follow the link.
FileType typeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileType::Regular;
    if (S_ISDIR(mode))
        return FileType::Directory;
    if (S_ISLNK(mode))
        return FileType::SymbolicLink;
    return FileType::Other;
}

// Copies a struct stat into the portable FileStatus; StatusOf, LinkStatusOf and StatusOfFile share
// it.
void fill(const struct stat& st, FileStatus& status)
{
    status.type = typeOf(st.st_mode);
    // st_size is a signed off_t; a negative value becomes 0 so the unsigned field never wraps to a
    // huge size.
    status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    status.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    status.owner = static_cast<std::uint32_t>(st.st_uid);
    status.group = static_cast<std::uint32_t>(st.st_gid);
    status.modified = static_cast<std::int64_t>(st.st_mtime);
    status.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
}

// Each OpenMode bit maps onto one open flag. O_CLOEXEC is always added so that no descriptor is
// inherited by a program started with exec, such as AskForLargeHeapPages's execv.
int openFlags(unsigned mode)
{
    int flags = O_CLOEXEC;
    const bool read = (mode & kOpenRead) != 0;
    const bool write = (mode & kOpenWrite) != 0;
    // A mode of 0 or kOpenRead alone gives O_RDONLY; kOpenWrite | kOpenCreate | kOpenTruncate
    // gives O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (mode & kOpenCreate)
        flags |= O_CREAT;
    if (mode & kOpenTruncate)
        flags |= O_TRUNC;
    if (mode & kOpenExclusive)
        flags |= O_EXCL;
    if (mode & kOpenNoFollow)
        flags |= O_NOFOLLOW;
    if (mode & kOpenNonBlocking)
        flags |= O_NONBLOCK;
    if (mode & kOpenDirectory)
        flags |= O_DIRECTORY;
    return flags;
}

}  // namespace

// ---- open files ----------------------------------------------------------

int File::close()
{
    // handle_ is reset before ::close runs, so neither a second close() nor the destructor after a
    // failed close closes this number again; by then it may belong to another open file.
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // No retry: after EINTR the descriptor is already gone on Linux.
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

int OpenFile(const std::string& path, unsigned mode, File& file, std::uint32_t permissions)
{
    // The old descriptor is closed first, so a failed open leaves file closed rather than still
    // holding what it had before.
    file.close();
    for (;;) {
        // The system uses permissions only when O_CREAT makes a new file, and the umask reduces
        // them.
        const int fd = ::open(path.c_str(), openFlags(mode), static_cast<mode_t>(permissions));
        if (fd >= 0) {
            file.adopt(fd);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int CreateUniqueFile(std::string& pattern, std::size_t suffixLength, File& file)
{
    file.close();
    // mkostemps rewrites the X's in the buffer it is given; working on a copy leaves pattern
    // unchanged when creation fails. For "dbXXXXXX.tmp" with suffixLength 4, ".tmp" is kept and
    // the six X's are replaced.
    std::string name = pattern;
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffixLength), O_CLOEXEC);
    if (fd < 0)
        return errno;
    file.adopt(fd);
    pattern = name;
    return 0;
}

// A single read may return fewer bytes than asked before the end (a pipe, a signal), so callers
// loop. got == 0 means the end only when size > 0.
int ReadSome(const File& file, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    for (;;) {
        const ssize_t n = ::read(fdOf(file), buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int ReadAt(const File& file, std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    // An offset above INT64_MAX cannot be expressed as an off_t; the cast would make it negative,
    // so it is rejected before the call.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return EINVAL;
    for (;;) {
        const ssize_t n = ::pread(fdOf(file), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

// write may accept only part of the bytes; each count moves data forward and shrinks size until
// nothing is left. Empty bytes makes no call and returns 0.
int WriteAll(const File& file, std::string_view bytes)
{
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n = ::write(fdOf(file), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int WriteAt(const File& file, std::uint64_t offset, std::string_view bytes)
{
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        // The check sits inside the loop because offset grows with each partial pwrite.
        if (offset > static_cast<std::uint64_t>(INT64_MAX))
            return EINVAL;
        const ssize_t n = ::pwrite(fdOf(file), data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        // offset advances together with data, so the next pwrite continues exactly where the last
        // one stopped.
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int SyncFile(const File& file)
{
    return retry([&] { return ::fsync(fdOf(file)); });
}

int SyncFileData(const File& file)
{
#if defined(__APPLE__)
    const int e = retry([&] { return ::fsync(fdOf(file)); });
#else
    const int e = retry([&] { return ::fdatasync(fdOf(file)); });
#endif
    // The header's contract: EINVAL from a file system that cannot sync data is reported as
    // success.
    return e == EINVAL ? 0 : e;
}

// Opening the folder read-only with O_DIRECTORY and fsyncing it makes its entries, such as a
// rename just done, durable. dir is closed on return by its destructor.
int SyncDirectory(const std::string& directory)
{
    File dir;
    if (const int e = OpenFile(directory, kOpenRead | kOpenDirectory, dir))
        return e;
    return SyncFile(dir);
}

int SetPermissions(const File& file, std::uint32_t permissions)
{
    // Bits above 07777 are masked off so they never reach fchmod.
    return retry([&] { return ::fchmod(fdOf(file), static_cast<mode_t>(permissions & 07777)); });
}

int SetOwner(const File& file, std::uint32_t owner, std::uint32_t group)
{
    return retry([&] { return ::fchown(fdOf(file), static_cast<uid_t>(owner), static_cast<gid_t>(group)); });
}

// flock locks belong to the open file description, so a second File opened on the same path, even
// in this process, gets EWOULDBLOCK. The lock ends when the descriptor is closed.
int TryLockFile(const File& file)
{
    return retry([&] { return ::flock(fdOf(file), LOCK_EX | LOCK_NB); });
}

int LockFile(const File& file)
{
    return retry([&] { return ::flock(fdOf(file), LOCK_EX); });
}

// ---- names and their status ----------------------------------------------

int StatusOf(const std::string& path, FileStatus& status)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    fill(st, status);
    return 0;
}

// f_bavail counts only the blocks open to unprivileged users, and f_frsize is their size: 1000
// blocks of 4096 bytes give 4096000.
int FreeSpaceOf(const std::string& path, std::uint64_t& bytes)
{
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        return errno;
    bytes = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
    return 0;
}

int LinkStatusOf(const std::string& path, FileStatus& status)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    fill(st, status);
    return 0;
}

int StatusOfFile(const File& file, FileStatus& status)
{
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0)
        return errno;
    fill(st, status);
    return 0;
}

int CanWrite(const std::string& path)
{
    // access checks with the real user and group ids, not the effective ones.
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

bool CurrentUserOwns(const FileStatus& status)
{
    // Compares with the effective user id, the one that owns files this process creates.
    return status.owner == static_cast<std::uint32_t>(::geteuid());
}

int ReadSymbolicLink(const std::string& path, std::string& target)
{
    // A link's stated size may be 0 (some file systems) or stale; grow until
    // the text fits with room to spare, which proves it was not cut.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    // The buffer is one byte longer than the stated size, because readlink truncates without
    // saying so. With st_size 10 the buffer is 11; n = 10 proves the text whole. If the link has
    // grown, n = 11 and the buffer doubles to 22.
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            target = std::move(text);
            return 0;
        }
        text.resize(text.size() * 2);
    }
}

int ResolvePath(const std::string& path, std::string& resolved)
{
    // realpath with nullptr allocates the result with malloc; it is copied and then freed.
    char* text = ::realpath(path.c_str(), nullptr);
    if (!text)
        return errno;
    resolved = text;
    std::free(text);
    return 0;
}

int ListDirectory(const std::string& directory, std::vector<std::string>& names)
{
    // On failure names holds whatever was listed before the error, or nothing when opendir fails.
    names.clear();
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return errno;
    for (;;) {
        // readdir returns nullptr both at the end and on error; errno cleared before each call is
        // 0 only at the end.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    // errno is captured before closedir can change it.
    const int e = errno;
    ::closedir(dir);
    return e;
}

// Only the last '/' splits the path: "a/b/" gives "a/b", "/" gives "/", "" gives ".".
std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "a/b/" gives "", and a name with no '/' comes back whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::FILE* OpenStream(const std::string& path, const char* mode)
{
    // mode is passed to fopen as given.
    return std::fopen(path.c_str(), mode);
}

int RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int ReplaceFile(const std::string& replacement, const std::string& target)
{
    // Success depends only on the rename; the folder sync after it is advice, and its result is
    // dropped.
    if (const int e = RenameFile(replacement, target))
        return e;
    SyncDirectory(DirectoryOf(target));  // not every file system can
    return 0;
}

int LinkFile(const std::string& existing, const std::string& newName)
{
    return ::link(existing.c_str(), newName.c_str()) == 0 ? 0 : errno;
}

// ---- the process and its locale ------------------------------------------

std::string HostName()
{
    // The buffer is zeroed and its last byte never handed to gethostname, so the name stays
    // terminated even when it is cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

long ProcessId()
{
    return static_cast<long>(::getpid());
}

// /proc/locks names no paths, so the file is matched by the device and inode from stat. A missing
// file or an unreadable /proc/locks gives an empty list.
std::vector<LockHolder> LockHoldersOf(const std::string& path)
{
    std::vector<LockHolder> holders;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return holders;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return holders;
    // "1: POSIX  ADVISORY  READ 1234 fd:01:5678 1073741824 1073741824":
    // the holder's process id, then the device (hex major:minor) and inode.
    char line[512];
    while (std::fgets(line, sizeof line, locks) != nullptr) {
        char type[32], mode[32], access[32];
        long pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        // The leading number and its colon are skipped. A line yielding fewer than seven fields,
        // another file's line, or this process's own entry is passed over, so only other processes
        // are listed.
        if (std::sscanf(line, "%*[^:]: %31s %31s %31s %ld %x:%x:%llu", type, mode, access, &pid, &devMajor, &devMinor,
                        &inode)
                != 7
            || inode != static_cast<unsigned long long>(st.st_ino) || devMajor != major(st.st_dev)
            || devMinor != minor(st.st_dev) || pid == static_cast<long>(::getpid()))
            continue;
        // A process holding several locks or ranges on the file appears once.
        if (std::any_of(holders.begin(), holders.end(), [pid](const LockHolder& h) { return h.processId == pid; }))
            continue;
        LockHolder holder;
        holder.processId = pid;
        // /proc/PID/comm holds the process's program name; when it cannot be opened or read, name
        // stays "".
        if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, comm) != nullptr) {
                holder.name = name;
                // comm ends in a newline, which is stripped so the name can be shown as is.
                while (!holder.name.empty() && (holder.name.back() == '\n' || holder.name.back() == '\r'))
                    holder.name.pop_back();
            }
            std::fclose(comm);
        }
        holders.push_back(std::move(holder));
    }
    std::fclose(locks);
    return holders;
}

bool ToLocalTime(std::time_t instant, std::tm& local)
{
    return ::localtime_r(&instant, &local) != nullptr;
}

std::string LocaleTimeFormat()
{
    const char* format = ::nl_langinfo(T_FMT);
    // nl_langinfo's result is guarded against nullptr; the caller then gets "".
    return format ? format : "";
}

void* MapMemory(size_t bytes)
{
    // An anonymous private mapping comes zero-filled, which is why the header promises zeroed
    // pages.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Advice only: where it is refused the memory stays in small pages.
    madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return memory;
}

void UnmapMemory(void* memory, size_t bytes)
{
    // nullptr is ignored, so MapMemory's refusal can be passed straight back.
    if (memory != nullptr)
        munmap(memory, bytes);
}

void AskForLargeHeapPages(char** argv)
{
#if defined(__linux__) && defined(__GLIBC__)
    static const char kTunables[] = "GLIBC_TUNABLES";
    static const char kLargePages[] = "glibc.malloc.hugetlb";
    const char* before = std::getenv(kTunables);
    // Finding the tunable already in GLIBC_TUNABLES is also what ends the chain: the process
    // started again by execv below sees it and returns here.
    if (argv == nullptr || argv[0] == nullptr || (before != nullptr && std::strstr(before, kLargePages) != nullptr))
        return;
    // "always" gives them unasked, "never" not at all.
    std::string mode;
    // The file marks the active mode in brackets, as in "always [madvise] never"; only "[madvise]"
    // goes on.
    if (File modes; OpenFile("/sys/kernel/mm/transparent_hugepage/enabled", kOpenRead, modes) == 0) {
        char text[128];
        size_t got = 0;
        if (ReadSome(modes, text, sizeof text, got) == 0)
            mode.assign(text, got);
    }
    if (mode.find("[madvise]") == std::string::npos)
        return;
    // The program's own file by its name, so that the system still names
    // the process after it (lock holders are told by that name). Only when
    // the system ran that file as the program: started through the dynamic
    // loader (the loader's file is the one running) or under valgrind (whose
    // child would run without it), the program goes on as it is.
    std::string self;
    // /proc/self/exe must give an absolute path whose last name matches argv[0]'s; otherwise
    // another file is the one running.
    if (ReadSymbolicLink("/proc/self/exe", self) != 0 || self.empty() || self[0] != '/'
        || FileNameOf(self) != FileNameOf(argv[0]))
        return;
    if (const char* preloaded = std::getenv("LD_PRELOAD"); preloaded != nullptr && std::strstr(preloaded, "vgpreload"))
        return;
    const std::string kept = before != nullptr ? before : "";
    // Existing tunables are kept, joined with ':': "a=1" becomes "a=1:glibc.malloc.hugetlb=1", and
    // with none set the value is "glibc.malloc.hugetlb=1".
    const std::string asked = (kept.empty() ? "" : kept + ":") + kLargePages + "=1";
    if (setenv(kTunables, asked.c_str(), 1) != 0)
        return;
    // execv returns only on failure. On success the same process runs main again with the same
    // argv and the new environment.
    execv(self.c_str(), argv);
    // Not started again (the file replaced meanwhile, say): on as it is.
    if (before != nullptr)
        setenv(kTunables, kept.c_str(), 1);
    else
        unsetenv(kTunables);
#else
    (void)argv;
#endif
}

void HideArgument(char** argv, int index, std::string_view shown)
{
    // index is checked only against being negative; the caller passes an index below argc.
    if (argv == nullptr || index < 0 || argv[index] == nullptr)
        return;
    // Linux and the BSDs show the bytes of argv as they are now.
    char* text = argv[index];
    // argv's bytes cannot grow, so shown is cut to the argument's length. "secret99" shown as
    // "***" becomes "***" followed by five zero bytes.
    const size_t length = std::strlen(text);
    const size_t kept = std::min(length, shown.size());
    std::memcpy(text, shown.data(), kept);
    std::memset(text + kept, '\0', length - kept);
}

// ---- code pages ----------------------------------------------------------

struct CodePageDecoder::State {
    // (iconv_t)-1 is iconv_open's failure value and doubles as "no converter": the Latin 1 path in
    // append.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
};

// State lives behind a pointer so that iconv.h stays out of the header.
CodePageDecoder::CodePageDecoder() : state_(new State) {}

CodePageDecoder::~CodePageDecoder()
{
    if (state_->cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(state_->cd);
    delete state_;
}

void CodePageDecoder::set(std::uint16_t codePage)
{
    // The previous converter is closed first, so calling set repeatedly keeps at most one open.
    iconv_t& cd = state_->cd;
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    cd = reinterpret_cast<iconv_t>(-1);
    std::string name;
    switch (codePage) {
    case 367: name = "ASCII"; break;
    case 1200: case 0x8001: case 1252: name = "CP1252"; break;
    case 0x8000: case 10000: name = "MACINTOSH"; break;
    case 10006: name = "MACGREEK"; break;
    case 10007: name = "MACCYRILLIC"; break;
    case 10029: name = "MAC-CENTRALEUROPE"; break;
    case 10079: name = "MACICELAND"; break;
    case 10081: name = "MACTURKISH"; break;
    case 932: name = "CP932"; break;
    case 936: name = "GBK"; break;
    case 949: name = "CP949"; break;
    case 950: name = "BIG5"; break;
    case 65001: name = "UTF-8"; break;
    // Any other number is tried under iconv's "CP" name: 1251 becomes "CP1251".
    default: name = "CP" + std::to_string(codePage); break;
    }
    cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        cd = iconv_open("UTF-8", "CP1252");
}

void CodePageDecoder::append(std::string& out, const std::uint8_t* bytes, std::size_t size) const
{
    iconv_t cd = state_->cd;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Each byte is taken as the code point of its value, so 0xE9 becomes U+00E9.
        for (std::size_t i = 0; i < size; ++i)
            AppendUtf8(out, bytes[i]);
        return;
    }
    // Resets the converter's shift state so a previous call's leftover state cannot affect this
    // text.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A UTF-8 character takes at most 4 bytes, so size * 4 plus slack usually converts in one
    // pass; E2BIG is still handled by emptying the buffer and going round.
    std::vector<char> buf(size * 4 + 16);
    char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes));
    std::size_t inLeft = size;
    while (inLeft > 0) {
        char* o = buf.data();
        std::size_t oLeft = buf.size();
        const std::size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Output converted before an error is kept before that error is handled.
        out.append(buf.data(), static_cast<std::size_t>(o - buf.data()));
        // E2BIG only means the buffer is full. Any other error (a byte with no character, or a
        // lead byte cut off at the end) costs exactly one input byte, then conversion resumes from
        // a reset state.
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            out += "\xEF\xBF\xBD";  // an unmappable or cut byte
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

}  // namespace vornicle::base
