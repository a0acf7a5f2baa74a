#include "log/control_text.h"

#include <gtest/gtest.h>

namespace vornicle {
namespace {

TEST(EscapeControlCharacters, ControlsAreShownEscapedEverythingElseAsItIs)
{
    struct Case {
        QString text;
        const char* expected;  // UTF-8
    };
    const Case cases[] = {
        {QString(), ""},
        {QString::fromUtf8("消费记录已全部删除 C:\\数据\\1月.xlsx"), "消费记录已全部删除 C:\\数据\\1月.xlsx"},
        {QStringLiteral("a\r\nb"), "a\\r\\nb"},
        {QStringLiteral("\n2020年3月13日9时5分7秒   forged"), "\\n2020年3月13日9时5分7秒   forged"},
        {QStringLiteral("tab\there"), "tab\\there"},
        {QString(QChar(0)) + QStringLiteral("nul"), "\\x00nul"},
        {QStringLiteral("\x1b[31mred\x1b[0m"), "\\x1b[31mred\\x1b[0m"},
        {QStringLiteral("\x01\x1f\x7f"), "\\x01\\x1f\\x7f"},
        {QStringLiteral("~") + QChar(0x80) + QChar(0x85) + QChar(0x9f) + QChar(0xa0), "~\\u0080\\u0085\\u009f\u00a0"},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b") + QChar(0x2029), "a\\u2028b\\u2029"},
        {QString::fromUtf8("emoji 😀 stays"), "emoji 😀 stays"},
    };
    for (const Case& c : cases) {
        // Comparing through toStdString makes both sides UTF-8 bytes, and streaming the expected
        // text names the failing case.
        EXPECT_EQ(EscapeControlCharacters(c.text).toStdString(), std::string(c.expected)) << c.expected;
    }
}

}  // namespace
}  // namespace vornicle
