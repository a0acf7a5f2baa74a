// The operating-system layer: the contracts the log, the store and the export
// build their safety on (a replacement appears whole or not at all, a link
// never replaces, locks exclude each other, errors come back as errno values).
#include "base/platform.h"
#include "test_support.h"
#include "test_system.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace vornicle::base {
namespace {

namespace fs = std::filesystem;

// Each call gives a new folder from the test support, as a std::string for the platform calls.
std::string tempDir()
{
    return test::makeTempDir().toStdString();
}

// Truncation makes a rewrite leave only the new text, and binary mode keeps the bytes as given;
// ASSERT_TRUE in a void helper returns from this helper only, not from the calling test.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

std::string readText(const std::string& path)
{
    return test::readFileBytes(QString::fromStdString(path));
}

// A folder with one of each kind of name.
struct Tree {
    // Each Tree gets its own temporary folder, so tests never see one another's files.
    std::string dir = tempDir();
    std::string file = dir + "/file.txt";
    std::string folder = dir + "/folder";
    std::string link = dir + "/link";           // relative link to file.txt
    std::string dangling = dir + "/dangling";   // link to a missing name
    // This name is never created.
    std::string missing = dir + "/missing";

    // file holds the five bytes of "hello"; the size read through link is checked against that
    // later.
    Tree()
    {
        writeText(file, "hello");
        fs::create_directory(folder);
        fs::create_symlink("file.txt", link);
        fs::create_symlink("nowhere", dangling);
    }
};

TEST(Platform, StatusTellsTheKindOfEachNameWithAndWithoutFollowingLinks)
{
    const Tree t;
    struct Case {
        std::string path;
        int statusError;
        FileType followed;
        int linkStatusError;
        FileType unfollowed;
    };
    // A dangling link fails StatusOf with ENOENT while LinkStatusOf still reports the link; a path
    // below a regular file fails both with ENOTDIR. The types are checked only when the call
    // succeeded.
    const std::vector<Case> cases = {
        {t.file, 0, FileType::Regular, 0, FileType::Regular},
        {t.folder, 0, FileType::Directory, 0, FileType::Directory},
        {t.link, 0, FileType::Regular, 0, FileType::SymbolicLink},
        {t.dangling, ENOENT, FileType::Other, 0, FileType::SymbolicLink},
        {t.missing, ENOENT, FileType::Other, ENOENT, FileType::Other},
        {t.file + "/below", ENOTDIR, FileType::Other, ENOTDIR, FileType::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileStatus st;
        ASSERT_EQ(StatusOf(c.path, st), c.statusError);
        if (c.statusError == 0) {
            EXPECT_EQ(st.type, c.followed);
        }
        FileStatus lst;
        ASSERT_EQ(LinkStatusOf(c.path, lst), c.linkStatusError);
        if (c.linkStatusError == 0) {
            EXPECT_EQ(lst.type, c.unfollowed);
        }
    }
    // Following the link gives the target's size, 5 bytes.
    FileStatus st;
    ASSERT_EQ(StatusOf(t.link, st), 0);
    EXPECT_EQ(st.size, 5u);
    EXPECT_TRUE(CurrentUserOwns(st));
}

TEST(Platform, OpenFileRefusesWhatItsModeForbids)
{
    const Tree t;
    struct Case {
        std::string path;
        unsigned mode;
        int error;
    };
    // kOpenNoFollow makes a link fail with ELOOP while a plain read follows it; isOpen() must
    // match success, so a failed open leaves no open handle.
    const std::vector<Case> cases = {
        {t.missing, kOpenRead, ENOENT},
        {t.file, kOpenWrite | kOpenCreate | kOpenExclusive, EEXIST},
        {t.link, kOpenRead | kOpenNoFollow, ELOOP},
        {t.file, kOpenRead | kOpenDirectory, ENOTDIR},
        {t.folder, kOpenWrite, EISDIR},
        {t.link, kOpenRead, 0},
        {t.folder, kOpenRead | kOpenDirectory, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
        File f;
        EXPECT_EQ(OpenFile(c.path, c.mode, f), c.error);
        EXPECT_EQ(f.isOpen(), c.error == 0);
    }
    // The refused exclusive create must not have truncated or changed file.
    EXPECT_EQ(readText(t.file), "hello");
}

TEST(Platform, WhatIsWrittenIsReadBackWholeAcrossManyReads)
{
    const Tree t;
    const std::string path = t.dir + "/big.bin";
    // 3 MiB in a pattern that repeats every 251 bytes, so a chunk that is lost, doubled or
    // misplaced across the 100,000-byte reads changes the result.
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    {
        File out;
        ASSERT_EQ(OpenFile(path, kOpenWrite | kOpenCreate | kOpenTruncate, out), 0);
        ASSERT_EQ(WriteAll(out, bytes), 0);
        EXPECT_EQ(SyncFileData(out), 0);
        EXPECT_EQ(out.close(), 0);
    }
    File in;
    ASSERT_EQ(OpenFile(path, kOpenRead, in), 0);
    std::string back;
    std::vector<char> buffer(100'000);
    // ReadSome may return fewer bytes than asked; a count of zero marks the end, so the loop
    // gathers until then.
    for (;;) {
        size_t got = 0;
        ASSERT_EQ(ReadSome(in, buffer.data(), buffer.size(), got), 0);
        if (got == 0)
            break;
        back.append(buffer.data(), got);
    }
    EXPECT_EQ(back, bytes);

    // Writing through a file opened for reading fails with the errno, not silently.
    EXPECT_EQ(WriteAll(in, "x"), EBADF);
}

TEST(Platform, WriteAtReplacesBytesInPlaceAndLeavesThePositionWhereItWas)
{
    const Tree t;
    const std::string path = t.dir + "/at.bin";
    File f;
    ASSERT_EQ(OpenFile(path, kOpenWrite | kOpenCreate | kOpenTruncate, f), 0);
    ASSERT_EQ(WriteAll(f, "abcdef"), 0);
    ASSERT_EQ(WriteAt(f, 1, "XY"), 0);
    ASSERT_EQ(WriteAll(f, "gh"), 0);     // still after "f"
    ASSERT_EQ(WriteAt(f, 10, "Z"), 0);   // past the end: the gap reads as zero bytes
    ASSERT_EQ(f.close(), 0);
    // Trace: "abcdef", then "XY" over b and c, then "gh" at offset 6, then "Z" at offset 10, with
    // offsets 8 and 9 left as zeros: 11 bytes.
    EXPECT_EQ(readText(path), std::string("aXYdefgh\0\0Z", 11));

    File in;
    ASSERT_EQ(OpenFile(path, kOpenRead, in), 0);
    // Like WriteAll, WriteAt on a file opened for reading reports EBADF.
    EXPECT_EQ(WriteAt(in, 0, "x"), EBADF);
}

TEST(Platform, LocksExcludeEachOtherAlsoWithinOneProcess)
{
    const Tree t;
    File first, second;
    ASSERT_EQ(OpenFile(t.file, kOpenRead, first), 0);
    ASSERT_EQ(OpenFile(t.file, kOpenRead, second), 0);
    // Two opens of one file in the same process conflict, so the lock belongs to the open file and
    // not to the process.
    ASSERT_EQ(TryLockFile(first), 0);
    EXPECT_EQ(TryLockFile(second), EWOULDBLOCK);

    // LockFile waits until the holder lets go (by closing its file).
    std::atomic<bool> released = false;
    // released is set before the close, so if LockFile returned before the close, the check below
    // would see false.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
        first.close();
    });
    EXPECT_EQ(LockFile(second), 0);
    EXPECT_TRUE(released);
    holder.join();

    File third;
    ASSERT_EQ(OpenFile(t.file, kOpenRead, third), 0);
    // second now holds the lock it waited for, so third is refused until second closes.
    EXPECT_EQ(TryLockFile(third), EWOULDBLOCK);
    second.close();
    EXPECT_EQ(TryLockFile(third), 0);
}

TEST(Platform, ReplacingIsAllOrNothingAndALinkNeverReplaces)
{
    const Tree t;
    const std::string target = t.dir + "/target.txt";
    const std::string replacement = t.dir + "/.target.txt.tmp";
    writeText(target, "old");

    // No replacement written (the write failed before it existed): the target stays.
    EXPECT_EQ(ReplaceFile(replacement, target), ENOENT);
    EXPECT_EQ(readText(target), "old");
    // A folder cannot be replaced by a file: both stay.
    writeText(replacement, "new");
    // The failed replace leaves the replacement in place, so the caller can still remove it or
    // retry.
    EXPECT_EQ(ReplaceFile(replacement, t.folder), EISDIR);
    EXPECT_TRUE(fs::is_directory(t.folder));
    EXPECT_EQ(readText(replacement), "new");

    // A successful replace moves the replacement: the target gets its text and the temporary name
    // no longer exists.
    EXPECT_EQ(ReplaceFile(replacement, target), 0);
    EXPECT_EQ(readText(target), "new");
    EXPECT_FALSE(fs::exists(replacement));

    writeText(replacement, "newer");
    // Unlike ReplaceFile, LinkFile refuses an existing target with EEXIST and leaves it unchanged.
    EXPECT_EQ(LinkFile(replacement, target), EEXIST);
    EXPECT_EQ(readText(target), "new");
    const std::string second = t.dir + "/second.txt";
    EXPECT_EQ(LinkFile(replacement, second), 0);
    EXPECT_EQ(readText(second), "newer");
    // Removing one name of a linked file leaves the other name with the contents; a second removal
    // gives ENOENT, and RemoveFile does not remove a folder.
    EXPECT_EQ(RemoveFile(replacement), 0);
    EXPECT_EQ(readText(second), "newer");
    EXPECT_EQ(RemoveFile(replacement), ENOENT);
    EXPECT_NE(RemoveFile(t.folder), 0);
    EXPECT_TRUE(fs::is_directory(t.folder));
}

TEST(Platform, UniqueFilesAreNewPrivateAndKeepTheirSuffix)
{
    const Tree t;
    // The placeholder is followed by ".part", five characters, which matches the 5 passed to
    // CreateUniqueFile; each name must keep that suffix and the pattern's length.
    const std::string pattern = t.dir + "/.out.xlsx.XXXXXX.part";
    std::string a = pattern, b = pattern;
    File fa, fb;
    ASSERT_EQ(CreateUniqueFile(a, 5, fa), 0);
    ASSERT_EQ(CreateUniqueFile(b, 5, fb), 0);
    EXPECT_NE(a, b);
    for (const std::string& name : {a, b}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(name.ends_with(".part"));
        EXPECT_EQ(name.size(), pattern.size());
        EXPECT_EQ(name.find("XXXXXX"), std::string::npos);
        FileStatus st;
        ASSERT_EQ(StatusOf(name, st), 0);
        // Permission bits are checked only where the file system keeps them; a new unique file
        // must be readable and writable by its owner alone.
        if (test::HasPermissionBits()) {
            EXPECT_EQ(st.permissions, 0600u);
        }
    }
    EXPECT_EQ(SetPermissions(fa, 0644), 0);
    FileStatus st;
    ASSERT_EQ(StatusOfFile(fa, st), 0);
    if (test::HasPermissionBits()) {
        EXPECT_EQ(st.permissions, 0644u);
    }

    // Without a placeholder the call fails with EINVAL and leaves the name as given.
    std::string noPlaceholder = t.dir + "/plain.part";
    File fc;
    EXPECT_EQ(CreateUniqueFile(noPlaceholder, 5, fc), EINVAL);
    EXPECT_EQ(noPlaceholder, t.dir + "/plain.part");
}

TEST(Platform, LinksAndFoldersAreReadAsTheyAre)
{
    const Tree t;
    std::string text;
    ASSERT_EQ(ReadSymbolicLink(t.link, text), 0);
    EXPECT_EQ(text, "file.txt");  // as stored, relative
    // A regular file is not a link, so reading it as one gives EINVAL.
    EXPECT_EQ(ReadSymbolicLink(t.file, text), EINVAL);
    // A link longer than a file name may be.
    const std::string longTarget = std::string(300, 'a') + "/" + std::string(200, 'b');
    fs::create_symlink(longTarget, t.dir + "/long");
    ASSERT_EQ(ReadSymbolicLink(t.dir + "/long", text), 0);
    EXPECT_EQ(text, longTarget);

    std::vector<std::string> names;
    ASSERT_EQ(ListDirectory(t.dir, names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dangling", "file.txt", "folder", "link", "long"}));
    EXPECT_EQ(ListDirectory(t.missing, names), ENOENT);

    // The kernel's own links state the size 0; their text is read whole all
    // the same, also when longer than the first buffer.
    if (fs::exists("/proc/self/cwd")) {
        // The working directory is restored before the result is asserted, so a failed read does
        // not leave the process inside the deep folder.
        const fs::path deep = fs::path(t.dir) / std::string(200, 'd') / std::string(200, 'e');
        fs::create_directories(deep);
        const fs::path before = fs::current_path();
        fs::current_path(deep);
        const int e = ReadSymbolicLink("/proc/self/cwd", text);
        fs::current_path(before);
        ASSERT_EQ(e, 0);
        // The expected text is the canonical path, since the kernel's link holds the directory
        // with links resolved.
        EXPECT_EQ(text, fs::canonical(deep).string());
    }

    std::string resolved;
    // Both ".." and the link are resolved: folder/../link names link, whose target is file.txt.
    ASSERT_EQ(ResolvePath(t.folder + "/../link", resolved), 0);
    EXPECT_EQ(resolved, fs::canonical(t.file).string());
    // A dangling link cannot be resolved, so the call gives ENOENT.
    EXPECT_EQ(ResolvePath(t.dangling, resolved), ENOENT);
}

TEST(Platform, PathsSplitAtTheLastSeparator)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
    };
    // A name with no separator has the directory ".", a file at the root has "/", and a trailing
    // separator gives an empty name; UTF-8 names split at the '/' byte in the same way.
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b", "c.txt"},
        {"c.txt", ".", "c.txt"},
        {"/c.txt", "/", "c.txt"},
        {"a/", "a", ""},
        {"运行日志/2020年03月13日login.txt", "运行日志", "2020年03月13日login.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DirectoryOf(c.path), c.directory);
        EXPECT_EQ(FileNameOf(c.path), c.name);
    }
}

}  // namespace
}  // namespace vornicle::base
