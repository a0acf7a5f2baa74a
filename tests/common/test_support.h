#pragma once
// Small helpers shared by the test binaries.
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace vornicle::test {

// A fresh empty directory under the system temp folder, removed at exit.
QString makeTempDir();

// Whole file as bytes.
std::string readFileBytes(const QString& path);

// The system's converter (iconv; Windows's code pages) from one encoding to
// another ("UTF-8", "GB18030", "GBK"): the tests' reference for the exported
// code page. A text gives nullopt when the converter refuses any of it.
class TextConverter {
public:
    TextConverter(const char* from, const char* to);
    ~TextConverter();
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;
    bool ok() const;
    std::optional<std::string> operator()(std::string_view text);

private:
    void* cd_;
};

// Tests of what permission bits refuse cannot see it as root, who may
// write anything, and the CI runs as root. What RunUnprivilegedWhenRoot did:
enum class Unprivileged {
    NotRoot,     // the test runs here, as it is
    Ran,         // root: the test ran as "nobody" in a process of its own,
                 // whose failures are this test's (the caller returns)
    Impossible,  // root, and no way to become another user (the caller skips)
};
// When the tests run as root, runs the current test again, alone, in this
// binary as the unprivileged user nobody (setpriv), with a temporary folder
// and home that user may write.
Unprivileged RunUnprivilegedWhenRoot();

// Whether text holds the store's message for a database another program
// holds: "数据库正被另一个程序使用（PROGRAM，进程PID），请等它完成后再试", or,
// where the system cannot always name the holder (test_system.h), that or
// the message without the holder.
bool SaysDatabaseHeldBy(const QString& text, const QString& program, qint64 pid);

#ifdef VORNICLE_TEST_DATA
// A file of tests/data.
inline QString testDataFile(const char* name)
{
    return QStringLiteral(VORNICLE_TEST_DATA "/") + QString::fromUtf8(name);
}
#endif

}  // namespace vornicle::test
