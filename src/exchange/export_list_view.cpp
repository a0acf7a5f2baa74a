#include "exchange/export_list_view.h"

#include "base/ascii.h"
#include "base/platform.h"
#include "exchange/column_map.h"
#include "lists/report_list.h"
#include "workbook/delimited_writer.h"
#include "workbook/xls_writer.h"
#include "workbook/xlsx_writer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace vornicle {

namespace os = base;

namespace {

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

// Whether an existing target may be replaced: a regular file that the user
// may write and that has a write permission at all (the administrator may
// write any file; a file marked read-only is still kept).
WriteError checkTarget(const std::string& target)
{
    os::FileStatus st;
    if (const int e = os::LinkStatusOf(target, st)) {
        if (e != ENOENT)
            return WriteError::fromErrno(WriteErrorKind::CannotCreate, e);
        return {};  // a new file
    }
    // A link is replaced itself: what it points to is never written.
    if (st.type == os::FileType::SymbolicLink)
        return {};
    if (st.type != os::FileType::Regular)
        return WriteError::of(WriteErrorKind::NotAFile);
    if ((st.permissions & os::kAnyWritePermission) == 0 || os::CanWrite(target) != 0)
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
    std::vector<std::string> names;
    if (os::ListDirectory(folder, names) != 0)
        return;
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : names) {
        if (!isTempName(name))
            continue;
        const std::string path = folder + "/" + name;
        os::File file;
        if (os::OpenFile(path, os::kOpenRead | os::kOpenNoFollow | os::kOpenNonBlocking, file) != 0)
            continue;
        os::FileStatus st;
        const bool ours =
            os::StatusOfFile(file, st) == 0 && st.type == os::FileType::Regular && os::CurrentUserOwns(st);
        const bool beingCreated = st.size == 0 && now - st.modified < 5;
        if (ours && !beingCreated && os::TryLockFile(file) == 0)
            os::RemoveFile(path);
    }
}

// The temporary file of one export, beside its target: created private,
// locked for as long as the export runs, removed unless it became the target.
class TempFile {
public:
    WriteError create(const std::string& target)
    {
        std::string name = os::FileNameOf(target);
        if (name.size() > kMaxNameInTemp)
            name.resize(kMaxNameInTemp);
        std::string pattern = os::DirectoryOf(target) + "/." + name + "." + std::string(kTempRandomChars, 'X') + kTempSuffix;
        if (const int e = os::CreateUniqueFile(pattern, std::strlen(kTempSuffix), file_)) {
            WriteError error = WriteError::fromErrno(WriteErrorKind::CannotCreate, e);
            // The file is written beside its target first: a folder that
            // cannot be written is the reason, whatever the target allows.
            if (e == EACCES || e == EPERM)
                error.detail = "文件夹" + os::DirectoryOf(target) + "没有写入权限";
            return error;
        }
        path_ = pattern;
        os::LockFile(file_);
        return {};
    }
    ~TempFile()
    {
        if (!file_.isOpen())
            return;
        if (!kept_)
            os::RemoveFile(path_);
        file_.close();
    }
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    const os::File& file() const { return file_; }
    void keep() { kept_ = true; }

private:
    os::File file_;
    std::string path_;
    bool kept_ = false;
};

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
    std::vector<std::string_view> row;
    ExportProgressReporter reporter(progress, rows);
    for (int64_t r = 0; r < rows && !error.failed(); ++r) {
        reporter.row(r + 1);
        list.rowCells(r, row);
        for (size_t c = 0; c < map.size(); ++c)
            cells[c] = map[c] >= 0 && map[c] < static_cast<int>(row.size()) ? row[static_cast<size_t>(map[c])]
                                                                           : std::string_view();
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

ExportResult ExportListView(const ReportList& list, const std::string& path, std::string_view headerTitles,
                            std::optional<std::string_view> delimiter, std::optional<bool> writeHeader,
                            const ExportProgressCallback& progress, TextEncoding encoding)
{
    ExportResult result;
    const Kind kind = kindOf(extensionOf(path));
    if (kind == Kind::Unknown) {
        result.error = WriteError::of(WriteErrorKind::UnknownFileType);
        return result;
    }
    const std::string& target = path;
    result.error = checkTarget(target);
    if (result.error.failed())
        return result;

    // A unique temporary name beside the target, so that the rename stays on
    // one file system and replaces the target in one step.
    const std::string folder = os::DirectoryOf(target);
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
        writer = workbook::makeDelimitedWriter(tempPath, std::string(usedDelimiter), headerLine, encoding);
        header = writeHeader.value_or(false);
        break;
    case Kind::Xls:
        writer = workbook::makeXlsWriter(tempPath, exportSheetFormat());
        break;
    case Kind::Xlsx:
        writer = workbook::makeXlsxWriter(tempPath, exportSheetFormat());
        break;
    case Kind::Unknown:
        break;
    }
    result.error = writeSheet(list, map, titles, *writer, header, progress);
    if (result.error.failed())
        return result;
    // The temporary file was created private to the owner; the export gets the
    // permissions of the file it replaces, or those of a newly created file.
    os::FileStatus old;
    const std::uint32_t mode = os::LinkStatusOf(target, old) == 0 && old.type == os::FileType::Regular
                                   ? old.permissions
                                   : static_cast<std::uint32_t>(kNewFilePermissions);
    int failed = os::SetPermissions(temp.file(), mode);
    if (failed == 0)
        failed = os::SyncFile(temp.file());
    if (failed != 0) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotWrite, failed);
        return result;
    }
    // The rename replaces the target in one step; the folder is synced so
    // that the rename lasts (best effort: not every file system can).
    if (const int e = os::ReplaceFile(tempPath, target)) {
        result.error = WriteError::fromErrno(WriteErrorKind::CannotReplace, e);
        return result;
    }
    temp.keep();  // it is the target now
    result.ok = true;
    result.changedCells = writer->changedCells();
    result.cutCells = writer->cutCells();
    result.replacedInvalid = writer->replacedInvalid();
    return result;
}

namespace {

// The extension each filter of kExportFileFilter gives; nullptr for "all files".
constexpr const char* kFilterExtensions[] = {"txt", "csv", "xls", "xlsx", nullptr, "txt", "csv"};
constexpr int kFirstUtf8Filter = 5;

}  // namespace

TextEncoding EncodingOfFilter(int filterIndex)
{
    return filterIndex >= kFirstUtf8Filter && filterIndex < static_cast<int>(std::size(kFilterExtensions))
               ? TextEncoding::Utf8
               : TextEncoding::Gb18030;
}

std::string PathWithFilterExtension(const std::string& typedPath, int filterIndex)
{
    static const char* const extensions[] = {"txt", "csv", "xls", "xlsx"};
    if (filterIndex < 0 || filterIndex >= static_cast<int>(std::size(kFilterExtensions)) ||
        !kFilterExtensions[filterIndex])
        return typedPath;
    // A name that already ends in one of the export extensions (in any case)
    // keeps it, whatever type is selected: the operator typed what they want.
    const std::string typed = extensionOf(typedPath);
    for (const char* known : extensions)
        if (typed == known)
            return typedPath;
    return typedPath + "." + kFilterExtensions[filterIndex];
}

}  // namespace vornicle
