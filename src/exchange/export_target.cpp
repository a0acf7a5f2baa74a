/*
 * Refuses export targets that stand for a program file: the target's folder (and a last "." or
 * "..") is resolved, then its parent and leaf are compared, ignoring ASCII case, with each data
 * directory, its history subtree and the program's file names; the first match gives a ProgramFile
 * error.
 */
#include "exchange/export_target.h"

#include "base/platform.h"

#include <string_view>

namespace vornicle {

namespace os = vornicle::base;

namespace {

std::string Lower(std::string_view text)
{
    // Only ASCII letters are lowered; other bytes, such as the UTF-8 of Chinese names, stay as
    // they are.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What a name in the data directory stands for, "" when it is none of the
// program's files.
const char* ProgramFileKind(std::string_view name)
{
    const std::string n = Lower(name);
    // A prefix match, so "CBC.db-journal" and "cbc.db-wal" count as the database too.
    if (n.starts_with("cbc.db"))
        return "数据库";
    if (n == "history")
        return "历史快照";
    if (n.ends_with("login.txt") || n == "运行日志.txt")
        return "日志";
    if (n.starts_with(".vornicle") || n.ends_with(".vornicle-tmp") || n.ends_with(".lock"))
        return "锁文件或临时文件";
    return "";
}

bool SameFolder(const std::string& a, const std::string& b)
{
    return Lower(a) == Lower(b);
}

}  // namespace

workbook::WriteError RefuseProgramFileTarget(const std::string& target, const std::vector<std::string>& dataDirectories)
{
    const std::string name = os::FileNameOf(target);
    std::string folder;
    // An empty last name or a folder that cannot be resolved yields no error.
    if (name.empty() || os::ResolvePath(os::DirectoryOf(target), folder) != 0)
        return {};
    // A last name of "." or ".." names a folder: resolved, it may be one of ours.
    std::string where = folder + "/" + name;
    if (name == "." || name == "..") {
        if (os::ResolvePath(where, where) != 0)
            return {};
    }
    for (const std::string& directory : dataDirectories) {
        std::string data;
        if (directory.empty() || os::ResolvePath(directory, data) != 0)
            continue;
        const std::string history = data + "/history";
        const std::string parent = os::DirectoryOf(where);
        const std::string leaf = os::FileNameOf(where);
        // Anything at any depth under history counts, not only its direct entries.
        const bool inHistory = SameFolder(parent, history) || Lower(parent).starts_with(Lower(history) + "/");
        const char* kind = inHistory ? "历史快照" : SameFolder(parent, data) ? ProgramFileKind(leaf) : "";
        // The target being the data folder itself overrides any kind found above.
        if (SameFolder(where, data))
            kind = "数据文件夹";
        if (*kind != '\0')
            return workbook::WriteError::of(workbook::WriteErrorKind::ProgramFile,
                                            where + "（" + kind + "）");
    }
    return {};
}

}  // namespace vornicle
