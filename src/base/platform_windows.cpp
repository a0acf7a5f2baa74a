// The operating system on Windows: the only file of the program that includes
// <windows.h>. Paths arrive as UTF-8 and reach the system as UTF-16 through
// the wide ("W") calls, so Chinese folder and file names work whatever the
// ANSI code page. Windows error codes are mapped onto errno values (the table
// in errnoOf) so that SystemErrorText words them as on POSIX.
//
// Where Windows differs from the contract of platform.h:
// - Files are opened with every sharing mode (read, write, delete), so that
//   another program may read, replace or remove a file this one holds open,
//   as on POSIX. Programs that open without sharing make our opens, renames
//   and removals fail with EBUSY (a sharing violation).
// - Locks are LockFileEx locks on one byte far past any file's end (so they
//   never stand in the way of reading or writing the file's bytes): exclusive
//   between handles, also within one process, released when the handle
//   closes, as flock's are.
// - ReadAt and WriteAt put the file position back where it was (Windows
//   has no pread: a read at an offset moves it); several threads reading
//   one File this way leave the position wherever one of them put it back.
// - Permission bits: 0666 (0444 for a read-only file), 0777 for a folder;
//   the owner is the running user; setting either succeeds and does nothing.
// - A folder cannot be flushed: SyncDirectory succeeds; ReplaceFile asks
//   MoveFileEx to write the rename through instead.
#include "base/platform.h"

#include "base/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <random>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <restartmanager.h>
#include <winioctl.h>
// <windows.h> names ReplaceFileW so; ours is the function of platform.h.
#undef ReplaceFile

namespace vornicle::base {

namespace {

// ---- text ----------------------------------------------------------------

std::wstring wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A path for the wide calls: separators made Windows's own, and long
// absolute paths given the "\\?\" prefix that lifts MAX_PATH.
std::wstring widePath(const std::string& path)
{
    std::wstring w = wide(path);
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    if (w.size() >= MAX_PATH - 12 && w.size() > 2 && w[1] == L':' && w[2] == L'\\')
        w = L"\\\\?\\" + w;
    return w;
}

// ---- errors --------------------------------------------------------------

int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_MORE_FILES: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_ACCESS: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_BUSY: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_HANDLE: return EINVAL;
    case ERROR_NOT_SUPPORTED: return ENOTSUP;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    default: return EIO;
    }
}

int lastErrno()
{
    return errnoOf(GetLastError());
}

HANDLE handleOf(const File& file)
{
    return reinterpret_cast<HANDLE>(file.handle());
}

// Keeps a handle's file position across a read or write at an offset.
class KeptPosition {
public:
    explicit KeptPosition(HANDLE h) : h_(h)
    {
        LARGE_INTEGER zero {};
        kept_ = SetFilePointerEx(h_, zero, &at_, FILE_CURRENT) != 0;
    }
    ~KeptPosition()
    {
        if (kept_)
            SetFilePointerEx(h_, at_, nullptr, FILE_BEGIN);
    }
    KeptPosition(const KeptPosition&) = delete;
    KeptPosition& operator=(const KeptPosition&) = delete;

private:
    HANDLE h_;
    LARGE_INTEGER at_ {};
    bool kept_ = false;
};

// ---- status --------------------------------------------------------------

std::int64_t unixNanoseconds(const FILETIME& t)
{
    // 100 ns steps since 1601-01-01 UTC.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

bool isSymbolicLink(HANDLE h, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag {};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

int statusOfHandle(HANDLE h, FileStatus& status)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info))
        return lastErrno();
    status = FileStatus {};
    if (isSymbolicLink(h, info.dwFileAttributes))
        status.type = FileType::SymbolicLink;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        status.type = FileType::Directory;
    else
        status.type = GetFileType(h) == FILE_TYPE_DISK ? FileType::Regular : FileType::Other;
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (status.type == FileType::Directory)
        status.permissions = 0777;
    else
        status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    const std::int64_t ns = unixNanoseconds(info.ftLastWriteTime);
    status.modified = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
    status.modifiedNanoseconds = ns - status.modified * 1000000000;
    status.device = info.dwVolumeSerialNumber;
    status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

int statusOfPath(const std::string& path, bool followLinks, FileStatus& status)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;   // folders too
    if (!followLinks)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A file opened by another program without any sharing may still
        // be looked at by name.
        WIN32_FILE_ATTRIBUTE_DATA data {};
        if (error == ERROR_SHARING_VIOLATION
            && GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) {
            status = FileStatus {};
            status.type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory : FileType::Regular;
            status.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            status.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
            const std::int64_t ns = unixNanoseconds(data.ftLastWriteTime);
            status.modified = ns / 1000000000;
            status.modifiedNanoseconds = ns % 1000000000;
            return 0;
        }
        return errnoOf(error);
    }
    const int e = statusOfHandle(h, status);
    CloseHandle(h);
    return e;
}

// One byte far past the end of any file the program writes: the lock's place.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;

int lockFile(const File& file, DWORD flags)
{
    OVERLAPPED at {};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(handleOf(file), flags | LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
        return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return EWOULDBLOCK;
    return errnoOf(error);
}

}  // namespace

// ---- open files ----------------------------------------------------------

int File::close()
{
    const std::intptr_t h = handle_;
    handle_ = -1;
    if (h == -1)
        return 0;
    return CloseHandle(reinterpret_cast<HANDLE>(h)) ? 0 : lastErrno();
}

int OpenFile(const std::string& path, unsigned mode, File& file, std::uint32_t permissions)
{
    file.close();
    DWORD access = 0;
    if (mode & kOpenRead)
        access |= GENERIC_READ;
    if (mode & kOpenWrite)
        access |= GENERIC_WRITE;
    if (access == 0)
        access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if ((mode & kOpenCreate) && (mode & kOpenExclusive))
        disposition = CREATE_NEW;
    else if ((mode & kOpenCreate) && (mode & kOpenTruncate))
        disposition = CREATE_ALWAYS;
    else if (mode & kOpenCreate)
        disposition = OPEN_ALWAYS;
    else if (mode & kOpenTruncate)
        disposition = TRUNCATE_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    // A folder opened to read opens, as on POSIX, so that the caller's look
    // at its status can tell it is no file.
    if (!(mode & kOpenWrite))
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    if (mode & kOpenDirectory) {
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
        access = FILE_READ_ATTRIBUTES;
    }
    if (mode & kOpenNoFollow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    if (!(permissions & kAnyWritePermission) && (mode & kOpenCreate))
        flags |= FILE_ATTRIBUTE_READONLY;
    HANDLE h = CreateFileW(widePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Opening a folder as a file is refused as "access denied".
        if (error == ERROR_ACCESS_DENIED && !(mode & kOpenDirectory)) {
            const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return EISDIR;
        }
        return errnoOf(error);
    }
    file.adopt(reinterpret_cast<std::intptr_t>(h));
    FileStatus status;
    if (mode & (kOpenNoFollow | kOpenDirectory)) {
        if (const int e = statusOfHandle(h, status)) {
            file.close();
            return e;
        }
        if ((mode & kOpenNoFollow) && status.type == FileType::SymbolicLink) {
            file.close();
            return ELOOP;
        }
        if ((mode & kOpenDirectory) && status.type != FileType::Directory) {
            file.close();
            return ENOTDIR;
        }
    }
    return 0;
}

int CreateUniqueFile(std::string& pattern, std::size_t suffixLength, File& file)
{
    file.close();
    if (pattern.size() < suffixLength + 6 || pattern.compare(pattern.size() - suffixLength - 6, 6, "XXXXXX") != 0)
        return EINVAL;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ GetTickCount64() ^ GetCurrentProcessId());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = pattern;
        for (std::size_t i = 0; i < 6; ++i)
            name[pattern.size() - suffixLength - 6 + i] = kLetters[random() % (sizeof kLetters - 1)];
        const int e = OpenFile(name, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, file, 0600);
        if (e == 0) {
            pattern = name;
            return 0;
        }
        if (e != EEXIST)
            return e;
    }
    return EEXIST;
}

int ReadSome(const File& file, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(handleOf(file), buffer, ask, &n, nullptr)) {
        const DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE ? 0 : errnoOf(error);
    }
    got = n;
    return 0;
}

int ReadAt(const File& file, std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return EINVAL;
    KeptPosition position(handleOf(file));
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(handleOf(file), buffer, ask, &n, &at)) {
        const DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF ? 0 : errnoOf(error);
    }
    got = n;
    return 0;
}

int WriteAll(const File& file, std::string_view bytes)
{
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handleOf(file), data, ask, &n, nullptr))
            return lastErrno();
        if (n == 0)
            return EIO;
        data += n;
        size -= n;
    }
    return 0;
}

int WriteAt(const File& file, std::uint64_t offset, std::string_view bytes)
{
    KeptPosition position(handleOf(file));
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        if (offset > static_cast<std::uint64_t>(INT64_MAX))
            return EINVAL;
        OVERLAPPED at {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handleOf(file), data, ask, &n, &at))
            return lastErrno();
        if (n == 0)
            return EIO;
        data += n;
        offset += n;
        size -= n;
    }
    return 0;
}

int SyncFile(const File& file)
{
    if (FlushFileBuffers(handleOf(file)))
        return 0;
    const DWORD error = GetLastError();
    // A handle without write access (a file opened to read, a folder) has
    // nothing of its own to flush.
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ? 0 : errnoOf(error);
}

int SyncFileData(const File& file)
{
    return SyncFile(file);
}

int SyncDirectory(const std::string& directory)
{
    FileStatus status;
    if (const int e = StatusOf(directory, status))
        return e;
    return status.type == FileType::Directory ? 0 : ENOTDIR;
}

int SetPermissions(const File&, std::uint32_t)
{
    return 0;
}

int SetOwner(const File&, std::uint32_t, std::uint32_t)
{
    return 0;
}

int TryLockFile(const File& file)
{
    return lockFile(file, LOCKFILE_FAIL_IMMEDIATELY);
}

int LockFile(const File& file)
{
    return lockFile(file, 0);
}

// ---- names and their status ----------------------------------------------

int StatusOf(const std::string& path, FileStatus& status)
{
    return statusOfPath(path, true, status);
}

int LinkStatusOf(const std::string& path, FileStatus& status)
{
    return statusOfPath(path, false, status);
}

int StatusOfFile(const File& file, FileStatus& status)
{
    return statusOfHandle(handleOf(file), status);
}

int CanWrite(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastErrno();
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return EACCES;
    return 0;
}

int FreeSpaceOf(const std::string& path, std::uint64_t& bytes)
{
    ULARGE_INTEGER available {}, total {}, free {};
    std::wstring w = widePath(path);
    if (!w.empty() && w.back() != L'\\')
        w += L'\\';
    if (!GetDiskFreeSpaceExW(w.c_str(), &available, &total, &free))
        return lastErrno();
    bytes = available.QuadPart;
    return 0;
}

bool CurrentUserOwns(const FileStatus&)
{
    return true;
}

int ReadSymbolicLink(const std::string& path, std::string& target)
{
    HANDLE h = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastErrno();
    // The reparse data of a symbolic link (REPARSE_DATA_BUFFER, declared
    // only in the driver kit): tag, sizes, then the names in UTF-16.
    struct LinkData {
        ULONG tag;
        USHORT dataLength;
        USHORT reserved;
        USHORT substituteOffset;
        USHORT substituteLength;
        USHORT printOffset;
        USHORT printLength;
    };
    std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &got, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok)
        return error == ERROR_NOT_A_REPARSE_POINT ? EINVAL : errnoOf(error);
    LinkData head {};
    if (got < sizeof head)
        return EINVAL;
    std::memcpy(&head, buffer.data(), sizeof head);
    // Symbolic links carry a flags word before the names; mount points do not.
    const std::size_t names = sizeof head + (head.tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
    if (head.tag != IO_REPARSE_TAG_SYMLINK && head.tag != IO_REPARSE_TAG_MOUNT_POINT)
        return EINVAL;
    const std::size_t from = names + head.printOffset;
    const std::size_t length = head.printLength;
    if (length == 0 || from + length > got) {
        const std::size_t altFrom = names + head.substituteOffset;
        if (altFrom + head.substituteLength > got)
            return EINVAL;
        std::wstring text(head.substituteLength / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), buffer.data() + altFrom, head.substituteLength);
        if (text.rfind(L"\\??\\", 0) == 0)
            text.erase(0, 4);
        target = narrow(text);
        return 0;
    }
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), buffer.data() + from, length);
    target = narrow(text);
    return 0;
}

int ResolvePath(const std::string& path, std::string& resolved)
{
    HANDLE h = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastErrno();
    std::wstring text(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, text.data(), static_cast<DWORD>(text.size()), FILE_NAME_NORMALIZED);
    if (n >= text.size()) {
        text.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, text.data(), static_cast<DWORD>(text.size()), FILE_NAME_NORMALIZED);
    }
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (n == 0 || n >= text.size())
        return errnoOf(error);
    text.resize(n);
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0)
        text = L"\\\\" + text.substr(8);
    else if (text.rfind(L"\\\\?\\", 0) == 0)
        text.erase(0, 4);
    resolved = narrow(text);
    return 0;
}

int ListDirectory(const std::string& directory, std::vector<std::string>& names)
{
    names.clear();
    std::wstring pattern = widePath(directory);
    if (!pattern.empty() && pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry {};
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : errnoOf(error);
    }
    do {
        const std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(find, &entry));
    const DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? 0 : errnoOf(error);
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        if (path.size() >= 2 && path[1] == ':')
            return path.substr(0, 2) + ".";
        return ".";
    }
    if (slash == 0)
        return path.substr(0, 1);
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    return path.substr(slash + 1);
}

std::FILE* OpenStream(const std::string& path, const char* mode)
{
    return _wfopen(widePath(path).c_str(), wide(mode).c_str());
}

int RemoveFile(const std::string& path)
{
    if (DeleteFileW(widePath(path).c_str()))
        return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && RemoveDirectoryW(widePath(path).c_str()) ? 0 : EISDIR;
    }
    return errnoOf(error);
}

namespace {

// A rename refused as "access denied" because another program holds the
// target open without letting others delete it is a file in use.
int renameError(const std::string& target)
{
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        HANDLE h = CreateFileW(widePath(target).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_SHARING_VIOLATION)
                return EBUSY;
        } else {
            CloseHandle(h);
        }
    }
    return errnoOf(error);
}

}  // namespace

int RenameFile(const std::string& from, const std::string& to)
{
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return 0;
    return renameError(to);
}

int ReplaceFile(const std::string& replacement, const std::string& target)
{
    if (MoveFileExW(widePath(replacement).c_str(), widePath(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return renameError(target);
}

int LinkFile(const std::string& existing, const std::string& newName)
{
    if (CreateHardLinkW(widePath(newName).c_str(), widePath(existing).c_str(), nullptr))
        return 0;
    return lastErrno();
}

// ---- the process and its locale ------------------------------------------

std::string HostName()
{
    wchar_t name[256] = {};
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    return narrow(std::wstring_view(name, size));
}

long ProcessId()
{
    return static_cast<long>(GetCurrentProcessId());
}

std::vector<LockHolder> LockHoldersOf(const std::string& path)
{
    // The Restart Manager names the processes that have the file open;
    // where it cannot (an older system, a file on another computer, wine),
    // the list is empty and the caller says only that the file is in use.
    std::vector<LockHolder> holders;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return holders;
    std::wstring name = widePath(path);
    LPCWSTR files[] = {name.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        UINT needed = 0, count = 0;
        DWORD reasons = 0;
        DWORD rc = RmGetList(session, &needed, &count, nullptr, &reasons);
        if (rc == ERROR_MORE_DATA && needed > 0) {
            std::vector<RM_PROCESS_INFO> list(needed);
            count = needed;
            rc = RmGetList(session, &needed, &count, list.data(), &reasons);
            if (rc == ERROR_SUCCESS) {
                for (UINT i = 0; i < count; ++i) {
                    const long pid = static_cast<long>(list[i].Process.dwProcessId);
                    if (pid == ProcessId())
                        continue;
                    LockHolder holder;
                    holder.processId = pid;
                    holder.name = narrow(list[i].strAppName);
                    // The program's file name, as on other systems, where it can be read.
                    if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, list[i].Process.dwProcessId)) {
                        wchar_t image[MAX_PATH] = {};
                        DWORD size = MAX_PATH;
                        if (QueryFullProcessImageNameW(p, 0, image, &size))
                            holder.name = FileNameOf(narrow(std::wstring_view(image, size)));
                        CloseHandle(p);
                    }
                    holders.push_back(std::move(holder));
                }
            }
        }
    }
    RmEndSession(session);
    return holders;
}

bool ToLocalTime(std::time_t instant, std::tm& local)
{
    const __time64_t t = instant;
    return _localtime64_s(&local, &t) == 0;
}

std::string LocaleTimeFormat()
{
    // The user's time picture ("HH:mm:ss", "tt h:mm:ss") in strftime's terms.
    wchar_t picture[80] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIMEFORMAT, picture, 80) <= 0)
        return "%H:%M:%S";
    std::string format;
    const std::wstring_view p(picture);
    for (std::size_t i = 0; i < p.size();) {
        const wchar_t c = p[i];
        std::size_t run = 1;
        while (i + run < p.size() && p[i + run] == c)
            ++run;
        switch (c) {
        case L'H': format += run >= 2 ? "%H" : "%k"; break;
        case L'h': format += run >= 2 ? "%I" : "%l"; break;
        case L'm': format += "%M"; break;
        case L's': format += "%S"; break;
        case L't': format += "%p"; break;
        case L'\'': {
            // A quoted literal runs to the next quote.
            const std::size_t end = p.find(L'\'', i + 1);
            const std::size_t stop = end == std::wstring_view::npos ? p.size() : end;
            format += narrow(p.substr(i + 1, stop - i - 1));
            i = stop == p.size() ? stop : stop + 1;
            continue;
        }
        default:
            format += narrow(p.substr(i, run));
            break;
        }
        i += run;
    }
    return format;
}

void* MapMemory(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapMemory(void* memory, size_t)
{
    if (memory != nullptr)
        VirtualFree(memory, 0, MEM_RELEASE);
}

void AskForLargeHeapPages(char**)
{
    // Large pages on Windows need a privilege an office desktop's user has
    // not: the heap stays as it is.
}

void HideArgument(char** argv, int index, std::string_view shown)
{
    if (argv == nullptr || index < 0 || argv[index] == nullptr)
        return;
    const std::string secret = argv[index];
    // The C library's copy ...
    char* text = argv[index];
    const std::size_t kept = std::min(secret.size(), shown.size());
    std::memcpy(text, shown.data(), kept);
    std::memset(text + kept, '\0', secret.size() - kept);
    // ... and the system's: the command line in the process's own block,
    // which the task manager and other programs read.
    const std::wstring wideSecret = wide(secret);
    wchar_t* line = GetCommandLineW();
    if (line == nullptr || wideSecret.empty())
        return;
    wchar_t* at = std::wcsstr(line, wideSecret.c_str());
    if (at == nullptr)
        return;
    const std::wstring replacement = wide(shown);
    for (std::size_t i = 0; i < wideSecret.size(); ++i)
        at[i] = i < replacement.size() ? replacement[i] : L' ';
}

// ---- code pages ----------------------------------------------------------

struct CodePageDecoder::State {
    UINT codePage = 0;   // none set: each byte is the character of its value
};

CodePageDecoder::CodePageDecoder() : state_(new State) {}

CodePageDecoder::~CodePageDecoder()
{
    delete state_;
}

void CodePageDecoder::set(std::uint16_t codePage)
{
    UINT cp = codePage;
    switch (codePage) {
    case 367: cp = 20127; break;                       // US-ASCII
    case 1200: case 0x8001: cp = 1252; break;          // BIFF8's mark; Windows Latin 1
    case 0x8000: cp = 10000; break;                    // Mac Roman
    default: break;
    }
    if (!IsValidCodePage(cp))
        cp = 1252;
    state_->codePage = cp;
}

void CodePageDecoder::append(std::string& out, const std::uint8_t* bytes, std::size_t size) const
{
    const UINT cp = state_->codePage;
    if (cp == 0) {
        for (std::size_t i = 0; i < size; ++i)
            AppendUtf8(out, bytes[i]);
        return;
    }
    const char* p = reinterpret_cast<const char*>(bytes);
    auto convert = [&](const char* from, int n, std::wstring& w) {
        const int need = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, from, n, nullptr, 0);
        if (need <= 0)
            return false;
        w.resize(static_cast<std::size_t>(need));
        return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, from, n, w.data(), need) == need;
    };
    std::wstring w;
    if (size > 0 && size < (1u << 30) && convert(p, static_cast<int>(size), w)) {
        out += narrow(w);
        return;
    }
    // Some byte has no character: character by character, each such byte a
    // replacement character, as iconv-based readers give.
    std::size_t i = 0;
    while (i < size) {
        const int len = (IsDBCSLeadByteEx(cp, bytes[i]) && i + 1 < size) ? 2 : 1;
        if (convert(p + i, len, w)) {
            out += narrow(w);
            i += static_cast<std::size_t>(len);
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
}

}  // namespace vornicle::base
