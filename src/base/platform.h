#pragma once
// The operating system, in one place. Every call the program makes to the
// system beyond the C and C++ libraries (file status, links, locks, flushing to
// disk, replacing a file in one step, the locale's clock) goes through these
// functions; platform_posix.cpp implements them on POSIX systems, and a port to
// another system implements this header again in a file of its own.
//
// Results are errno values: 0 for success, else the errno of the call that
// failed (EINTR is retried inside and never returned). A port maps its own
// error codes onto errno values, so that SystemErrorText words them, and
// does what its system has of the rest (a system without owners or permission
// bits reports them as the running user and 0666, and setting them succeeds).
//
// | Function            | POSIX call                      | Contract                                                  |
// |---------------------|---------------------------------|-----------------------------------------------------------|
// | File                | close                           | owns one open file; closing releases its lock             |
// | OpenFile            | open (O_CLOEXEC always)         | OpenMode flags below; permissions apply to a new file     |
// | CreateUniqueFile    | mkostemps                       | "…XXXXXX" + suffix: X's replaced, made new, mode 0600     |
// | ReadSome            | read                            | up to size bytes; 0 bytes read means the end              |
// | ReadAt              | pread                           | up to size bytes at an offset; the file position stays    |
// | WriteAll            | write                           | all bytes, or the errno of the write that failed          |
// | WriteAt             | pwrite                          | all bytes at an offset; the file position stays           |
// | SyncFile            | fsync                           | data and metadata on disk                                 |
// | SyncFileData        | fdatasync                       | data on disk; EINVAL (a file system that cannot) is 0     |
// | SyncDirectory       | open + fsync of the folder      | renames in it on disk; best effort, the result is advice  |
// | SetPermissions      | fchmod                          | the permission bits (07777)                               |
// | SetOwner            | fchown                          | owner and group, where the user may give them             |
// | TryLockFile         | flock LOCK_EX LOCK_NB           | EWOULDBLOCK while another File holds it, also in-process  |
// | LockFile            | flock LOCK_EX                   | waits until it holds the lock                             |
// | StatusOf            | stat                            | follows symbolic links                                    |
// | LinkStatusOf        | lstat                           | a symbolic link is reported as one                        |
// | StatusOfFile        | fstat                           | the open file                                             |
// | CanWrite            | access W_OK                     | 0 when this user may write the path                       |
// | ReadSymbolicLink    | readlink                        | the link's text, as stored (may be relative)              |
// | ResolvePath         | realpath                        | absolute, every link and "." / ".." resolved              |
// | ListDirectory       | opendir, readdir                | entry names, "." and ".." left out, in no set order       |
// | DirectoryOf         | (text)                          | "a/b" → "a", "b" → ".", "/b" → "/"                        |
// | FileNameOf          | (text)                          | "a/b" → "b", "b" → "b"                                    |
// | OpenStream          | fopen                           | a C stream on the path (UTF-8 on every system)            |
// | RemoveFile          | unlink                          | a file or link, never a folder                            |
// | RenameFile          | rename                          | replaces an existing target in one step, same file system |
// | ReplaceFile         | rename + fsync of the folder    | RenameFile, then the rename made durable                  |
// | LinkFile            | link                            | a second name; EEXIST when it exists (never replaced)     |
// | ProcessId           | getpid                          | the running process's number                              |
// | HostName            | gethostname                     | this computer's name ("" when the system has none)        |
// | CurrentUserOwns     | geteuid                         | whether the status's owner is the running user            |
// | ToLocalTime         | localtime_r                     | false when the instant has no local time                  |
// | LocaleTimeFormat    | nl_langinfo(T_FMT)              | the locale's time of day in strftime notation             |
// | MapMemory           | mmap anonymous + madvise        | zeroed pages of the process's own, large pages asked for  |
// | UnmapMemory         | munmap                          | gives MapMemory's pages back to the system at once        |
// | AskForLargeHeapPages| execv of the program itself     | once, at the start: the C library's heap in large pages   |
// | HideArgument        | (argv's bytes overwritten)      | the process list shows `shown` for one argument            |
// | CodePageDecoder     | iconv                           | a Windows code page's bytes as UTF-8, U+FFFD for a byte   |
// |                     |                                 | without a character                                       |
//
// Paths are 8-bit (UTF-8 on every system the program runs on) and used as
// given: relative paths are taken from the working folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle::base {

// ---- open files ----------------------------------------------------------

// One open file, closed (and its lock released) when the object goes.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return handle_ >= 0; }
    // Closes now; the errno of a close that failed, else 0.
    int close();

    // The system's handle (a descriptor on POSIX); for the implementation.
    std::intptr_t handle() const { return handle_; }
    void adopt(std::intptr_t handle);

private:
    std::intptr_t handle_ = -1;
};

// How OpenFile opens; combine with |.
enum OpenMode : unsigned {
    kOpenRead = 1u << 0,
    kOpenWrite = 1u << 1,          // both bits: read and write
    kOpenCreate = 1u << 2,         // make the file when it is missing
    kOpenTruncate = 1u << 3,       // empty an existing file
    kOpenExclusive = 1u << 4,      // with kOpenCreate: EEXIST when it exists
    kOpenNoFollow = 1u << 5,       // ELOOP when the last name is a symbolic link
    kOpenNonBlocking = 1u << 6,    // never wait (a FIFO, a device)
    kOpenDirectory = 1u << 7,      // ENOTDIR unless a folder (for SyncFile on it)
};

// Permissions of a newly created file, before the umask.
inline constexpr std::uint32_t kNewFilePermissions = 0666;

int OpenFile(const std::string& path, unsigned mode, File& file,
             std::uint32_t permissions = kNewFilePermissions);

// Creates a new file from a pattern whose last suffixLength characters are
// kept and the six characters before them are "XXXXXX"; pattern becomes the
// name made. The file is readable and writable by its owner only.
int CreateUniqueFile(std::string& pattern, std::size_t suffixLength, File& file);

// Reads up to size bytes; got is set to how many (0 at the end of the file).
int ReadSome(const File& file, char* buffer, std::size_t size, std::size_t& got);
// Reads up to size bytes from offset without moving the file position (0 at
// or past the end); several threads may read one File this way.
int ReadAt(const File& file, std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got);
int WriteAll(const File& file, std::string_view bytes);
int WriteAt(const File& file, std::uint64_t offset, std::string_view bytes);

int SyncFile(const File& file);
int SyncFileData(const File& file);
int SyncDirectory(const std::string& directory);

int SetPermissions(const File& file, std::uint32_t permissions);
int SetOwner(const File& file, std::uint32_t owner, std::uint32_t group);

// An exclusive lock on the whole file. Two File objects exclude each other
// even within one process; the lock ends when the File is closed.
int TryLockFile(const File& file);
int LockFile(const File& file);

// ---- names and their status ----------------------------------------------

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct FileStatus {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;     // the bits of 07777
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t modified = 0;         // seconds since 1970-01-01 UTC
    std::int64_t modifiedNanoseconds = 0;   // ... and the nanoseconds past that second
    std::uint64_t device = 0;          // the file system holding it ...
    std::uint64_t inode = 0;           // ... and the file's number there
};

// Permission bits that allow writing to someone (owner, group, others).
inline constexpr std::uint32_t kAnyWritePermission = 0222;

int StatusOf(const std::string& path, FileStatus& status);
int LinkStatusOf(const std::string& path, FileStatus& status);
int StatusOfFile(const File& file, FileStatus& status);
int CanWrite(const std::string& path);
// The bytes an unprivileged writer can still put on the file system holding path.
int FreeSpaceOf(const std::string& path, std::uint64_t& bytes);
bool CurrentUserOwns(const FileStatus& status);

int ReadSymbolicLink(const std::string& path, std::string& target);
int ResolvePath(const std::string& path, std::string& resolved);
int ListDirectory(const std::string& directory, std::vector<std::string>& names);

// The folder part and the name part of a path, split at the last separator.
std::string DirectoryOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// A C library stream on path, opened with fopen's mode ("wb", "rb"), or
// nullptr with errno set.
std::FILE* OpenStream(const std::string& path, const char* mode);

int RemoveFile(const std::string& path);
int RenameFile(const std::string& from, const std::string& to);
int ReplaceFile(const std::string& replacement, const std::string& target);
int LinkFile(const std::string& existing, const std::string& newName);

// ---- the process and its locale ------------------------------------------

long ProcessId();
std::string HostName();

// A process holding a lock on a file.
struct LockHolder {
    long processId = 0;
    std::string name;   // the program's name, "" when it cannot be read
};
// The other processes holding a POSIX lock on the file at path, as the
// system lists them (on Linux /proc/locks); empty when none or unknown.
std::vector<LockHolder> LockHoldersOf(const std::string& path);
bool ToLocalTime(std::time_t instant, std::tm& local);
std::string LocaleTimeFormat();

// ---- memory --------------------------------------------------------------

// bytes of memory straight from the system, nullptr when refused: freed
// with UnmapMemory, they return to the system at once, where memory freed
// to the C library may stay with the process (a month's list freed and
// filled again would otherwise hold its old pages too).
void* MapMemory(size_t bytes);
void UnmapMemory(void* memory, size_t bytes);

// Called first thing in main, with main's arguments. Where the system gives
// large pages only to memory that asks for them (Linux's transparent huge
// pages in "madvise" mode) and the C library asks only when told at its
// start (glibc's tunable glibc.malloc.hugetlb), starts the program again in
// place (the same process, arguments and environment, the tunable added),
// so that the heap, where the database engine keeps its page cache, comes in
// large pages: a month's steps take a page fault per 2 MB instead of per
// 4 KB. Returns, having changed nothing, where that is not so, where the
// tunable is set already (by an earlier start, or by whoever started the
// program, whose choice stands), where the file running is not the
// program's own (run through the dynamic loader, or under valgrind, whose
// child would run without it), or where the program cannot be started
// again.
void AskForLargeHeapPages(char** argv);

// What other users' process lists (ps, /proc/PID/cmdline, the task
// manager) show for argument `index` of main's argv becomes `shown`, cut to
// the argument's length, the rest blank: for a secret given on the command
// line, once the program has read it. The program's own copies of its
// arguments made before stay as they were. Where the system keeps the
// command line elsewhere, it is changed there; where it cannot be changed,
// nothing happens.
void HideArgument(char** argv, int index, std::string_view shown);

// ---- code pages ----------------------------------------------------------

// Decodes the 8-bit text of a Windows code page (the number a workbook's
// CODEPAGE record gives: 936 GBK, 1252 Latin 1, 10000 Mac Roman, 367 ASCII;
// 1200 and 0x8001 read as 1252) into UTF-8. A code page the system cannot
// convert reads as 1252; before set() each byte is the character of its
// value (Latin 1). A byte that is no character of the code page, or a lead
// byte cut off at the end, becomes U+FFFD and the decoding goes on with the
// next byte.
class CodePageDecoder {
public:
    CodePageDecoder();
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    void set(std::uint16_t codePage);
    void append(std::string& out, const std::uint8_t* bytes, std::size_t size) const;

private:
    struct State;
    State* state_;
};

}  // namespace vornicle::base
