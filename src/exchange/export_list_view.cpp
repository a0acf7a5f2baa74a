#include "exchange/export_list_view.h"

#include "base/ascii.h"
#include "exchange/column_map.h"
#include "lists/report_list.h"
#include "workbook/delimited_writer.h"
#include "workbook/xls_writer.h"
#include "workbook/xlsx_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace vornicle {

namespace {

std::function<bool(const std::string&)>& commitHook()
{
    static std::function<bool(const std::string&)> hook;
    return hook;
}

// The text after the last "."; empty when there is no "." after the last
// folder separator.
std::string extensionOf(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return base::AsciiLowered(std::string_view(path).substr(dot + 1));
}

using std::filesystem::perms;
constexpr perms kNewFilePermissions =
    perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;

constexpr const char* kTempSuffix = ".part";
constexpr size_t kTempRandomChars = 6;
// The target's name in a temporary name is cut to this many bytes, so that
// "." + name + ".XXXXXX.part" stays within a file name's limit.
constexpr size_t kMaxNameInTemp = 200;

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that `path` finally names: symbolic links are followed (a relative
// link is taken from the link's folder); a link to a file that does not exist
// yet gives that file.
WriteError resolveLinks(const std::string& path, std::string& target)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return WriteError::fromErrno(WriteErrorKind::CannotCreate, errno);
            target = current;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            return {};
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0)
            return WriteError::fromErrno(WriteErrorKind::CannotCreate, errno);
        link.resize(static_cast<size_t>(n));
        current = (!link.empty() && link[0] == '/') ? link : folderOf(current) + "/" + link;
    }
    return WriteError::fromErrno(WriteErrorKind::CannotCreate, ELOOP);
}

// Whether an existing target may be replaced: a regular file that the user
// may write and that has a write permission at all (the administrator may
// write any file; a file marked read-only is still kept).
WriteError checkTarget(const std::string& target)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return {};  // a new file
    if (!S_ISREG(st.st_mode))
        return WriteError::of(WriteErrorKind::NotAFile);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
        return WriteError::of(WriteErrorKind::ReadOnlyTarget);
    return {};
}

bool isTempName(std::string_view name)
{
    const size_t suffix = std::strlen(kTempSuffix);
    if (name.size() < 1 + 1 + 1 + kTempRandomChars + suffix || name[0] != '.' || !name.ends_with(kTempSuffix))
        return false;
    const size_t random = name.size() - suffix - kTempRandomChars;
    if (name[random - 1] != '.')
        return false;
    for (size_t i = random; i < random + kTempRandomChars; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes temporary files that killed exports left in `folder`. A running
// export holds a lock on its temporary file, so only files nobody holds are
// removed; a file just being created (empty, a few seconds old) is left alone.
void removeLeftovers(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTempName(entry->d_name))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
        const bool beingCreated = st.st_size == 0 && now - st.st_mtime < 5;
        if (ours && !beingCreated && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The temporary file of one export, beside its target: created private,
// locked for as long as the export runs, removed unless it became the target.
class TempFile {
public:
    WriteError create(const std::string& target)
    {
        std::string name = fileNameOf(target);
        if (name.size() > kMaxNameInTemp)
            name.resize(kMaxNameInTemp);
        std::string pattern = folderOf(target) + "/." + name + "." + std::string(kTempRandomChars, 'X') + kTempSuffix;
        fd_ = ::mkostemps(pattern.data(), static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
        if (fd_ < 0)
            return WriteError::fromErrno(WriteErrorKind::CannotCreate, errno);
        path_ = pattern;
        ::flock(fd_, LOCK_EX);
        return {};
    }
    ~TempFile()
    {
        if (fd_ < 0)
            return;
        if (!kept_)
            ::unlink(path_.c_str());
        ::close(fd_);
    }
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    void keep() { kept_ = true; }

private:
    int fd_ = -1;
    std::string path_;
    bool kept_ = false;
};

// Makes a rename in `folder` durable (best effort: not every file system can).
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The look of an exported workbook: every cell of the sheet, written or not,
// is text ("@"), centred both ways, in a thin black border, in 微软雅黑 11
// black; the header row on green with white letters in columns 18 characters
// wide; every row 20 points high.
workbook::SheetFormat exportSheetFormat()
{
    workbook::SheetFormat format;
    format.fontName = "\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91";  // 微软雅黑
    format.fontSize = 11;
    format.fontColor = 0x000000;
    format.headerFill = 0x008000;
    format.headerFontColor = 0xFFFFFF;
    format.headerColumnWidth = 18;
    format.rowHeight = 20;
    return format;
}

// Feeds the list through the column map to a sheet writer, reporting the
// progress before each row.
WriteError writeSheet(const ReportList& list, const ColumnMap& map, const std::vector<std::string>& titles,
                      workbook::SheetWriter& writer, bool writeHeader, const ExportProgressCallback& progress)
{
    const int64_t rows = list.rowCount();
    WriteError error = writer.begin(titles, rows, writeHeader);
    std::vector<std::string_view> cells(map.size());
    ExportProgressReporter reporter(progress, rows);
    for (int64_t r = 0; r < rows && !error.failed(); ++r) {
        reporter.row(r + 1);
        for (size_t c = 0; c < map.size(); ++c)
            cells[c] = map[c] >= 0 ? list.cell(r, map[c]) : std::string_view();
        error = writer.row(cells);
    }
    if (!error.failed())
        error = writer.finish();
    return error;
}

enum class Kind { Delimited, Xls, Xlsx, Unknown };

Kind kindOf(const std::string& extension)
{
    if (extension == "txt" || extension == "csv")
        return Kind::Delimited;
    if (extension == "xls")
        return Kind::Xls;
    if (extension == "xlsx")
        return Kind::Xlsx;
    return Kind::Unknown;
}

}  // namespace

void SetExportCommitHookForTesting(std::function<bool(const std::string& tempPath)> hook)
{
    commitHook() = std::move(hook);
}

ExportResult ExportListView(const ReportList& list, const std::string& path, std::string_view headerTitles,
                            std::optional<std::string_view> delimiter, std::optional<bool> writeHeader,
                            const ExportProgressCallback& progress)
{
    ExportResult result;
    const Kind kind = kindOf(extensionOf(path));
    if (kind == Kind::Unknown) {
        result.error = WriteError::of(WriteErrorKind::UnknownFileType);
        return result;
    }
    std::string target;
    result.error = resolveLinks(path, target);
    if (result.error.failed())
        return result;
    result.error = checkTarget(target);
    if (result.error.failed())
        return result;

    // A unique temporary name beside the target, so that the rename stays on
    // one file system and replaces the target in one step.
    const std::string folder = folderOf(target);
    removeLeftovers(folder);
    TempFile temp;
    result.error = temp.create(target);
    if (result.error.failed())
        return result;
    const std::string& tempPath = temp.path();

    // The columns are mapped once, here; the writers see titles and cells.
    const std::string_view usedDelimiter = kind == Kind::Delimited ? delimiter.value_or("|") : "|";
    ColumnMap map;
    const std::string headerLine = BuildColumnMap(list, headerTitles, usedDelimiter, map);
    if (map.empty()) {
        result.error = WriteError::of(WriteErrorKind::NoColumns);
        return result;
    }
    const std::vector<std::string> titles = SplitHeaderTitles(headerTitles);
    std::unique_ptr<workbook::SheetWriter> writer;
    bool header = writeHeader.value_or(true);
    switch (kind) {
    case Kind::Delimited:
        writer = workbook::makeDelimitedWriter(tempPath, std::string(usedDelimiter), headerLine);
        header = writeHeader.value_or(false);
        break;
    case Kind::Xls:
        writer = workbook::makeXlsWriter(tempPath, exportSheetFormat());
        break;
    case Kind::Xlsx:
        writer = workbook::makeXlsxWriter(tempPath, folder, exportSheetFormat());
        break;
    case Kind::Unknown:
        break;
    }
    result.error = writeSheet(list, map, titles, *writer, header, progress);
    if (result.error.failed())
        return result;
    // The temporary file was created private to the owner; the export gets the
    // permissions of the file it replaces, or those of a newly created file.
    struct stat old {};
    const auto mode = ::stat(target.c_str(), &old) == 0 ? static_cast<mode_t>(old.st_mode & 07777)
                                                         : static_cast<mode_t>(kNewFilePermissions);
    if (::fchmod(temp.fd(), mode) != 0 || ::fsync(temp.fd()) != 0) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotWrite, errno);
        return result;
    }
    if (commitHook() && !commitHook()(tempPath)) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotWrite, EIO);
        return result;
    }
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotReplace, errno);
        return result;
    }
    temp.keep();  // it is the target now
    syncFolder(folder);
    result.ok = true;
    result.columns = static_cast<int>(map.size());
    result.changedCells = writer->changedCells();
    return result;
}

std::string PathWithFilterExtension(const std::string& typedPath, int filterIndex)
{
    static const char* const extensions[] = {"txt", "csv", "xls", "xlsx"};
    if (filterIndex < 0 || filterIndex >= 4)
        return typedPath;
    // A name that already ends in one of the export extensions (in any case)
    // keeps it, whatever type is selected: the operator typed what they want.
    const std::string typed = extensionOf(typedPath);
    for (const char* known : extensions)
        if (typed == known)
            return typedPath;
    return typedPath + "." + extensions[filterIndex];
}

}  // namespace vornicle
