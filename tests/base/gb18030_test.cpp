// The GB18030 encoder against the C library's converter (iconv), which the
// tests use as the reference: every code point, GBK's two-byte codes, and
// texts with invalid UTF-8.
#include "base/gb18030.h"
#include "base/utf.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vornicle::base {
namespace {

// Writes two uppercase hex digits per byte with no separator, so an expected code can be written
// as one string; the cast to unsigned char keeps bytes of 0x80 and above from printing
// sign-extended, and two has room for both digits plus the terminator.
std::string hex(std::string_view bytes)
{
    std::string out;
    char two[3];
    for (const char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

// EncodeGb18030 fills up to four bytes and returns how many it wrote; only that many are kept.
std::string encoded(uint32_t cp)
{
    char bytes[4];
    return std::string(bytes, static_cast<size_t>(EncodeGb18030(cp, bytes)));
}

// The code points that the machine's converter has no code for are
// private-use ones whose two-byte codes it gives to other characters; they
// get four-byte codes (gb18030_tables_gen.cpp).
bool isPrivateUse(uint32_t cp) { return cp >= 0xE000 && cp <= 0xF8FF; }

// Surrogates are skipped because they are not scalar values; code points the converter refuses are
// gathered here and judged after the loop, not failed on the spot.
TEST(Gb18030, EveryCodePointAsTheConverterWritesIt)
{
    test::TextConverter gb18030("UTF-8", "GB18030");
    ASSERT_TRUE(gb18030.ok());
    std::vector<std::pair<uint32_t, std::string>> unconverted;
    std::vector<std::string> codes;
    int mismatches = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (IsHighSurrogate(cp) || IsLowSurrogate(cp))
            continue;
        std::string utf8;
        AppendUtf8(utf8, cp);
        const std::string ours = encoded(cp);
        codes.push_back(ours);
        const auto theirs = gb18030(utf8);
        if (!theirs) {
            unconverted.emplace_back(cp, ours);
            continue;
        }
        // Only the first ten mismatches are reported so that a wrong table does not flood the
        // output, while mismatches still counts every one.
        if (ours != *theirs && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << cp << ": " << hex(ours) << ", converter " << hex(*theirs);
    }
    EXPECT_EQ(mismatches, 0);
    // Each code point the converter has no code for must be private use and must have been given a
    // four-byte code by the encoder.
    for (const auto& [cp, ours] : unconverted) {
        EXPECT_TRUE(isPrivateUse(cp)) << std::hex << cp;
        EXPECT_EQ(ours.size(), 4u) << std::hex << cp;
    }
    EXPECT_LE(unconverted.size(), 24u);
    // No two code points share a code.
    std::sort(codes.begin(), codes.end());
    // Sorting puts equal codes next to each other, so adjacent_find finds any code written for two
    // code points, including the codes the converter refused.
    const auto repeated = std::adjacent_find(codes.begin(), codes.end());
    EXPECT_EQ(repeated, codes.end()) << hex(*repeated) << " is written for two code points";
}

TEST(Gb18030, GbkCharactersKeepTheirGbkBytes)
{
    test::TextConverter gbk("UTF-8", "GBK");
    ASSERT_TRUE(gbk.ok());
    int gbkCharacters = 0;
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
        if (IsHighSurrogate(cp) || IsLowSurrogate(cp))
            continue;
        std::string utf8;
        AppendUtf8(utf8, cp);
        const auto theirs = gbk(utf8);
        // GBK's single byte 0x80 for "€" is the Windows code page's own, not
        // GB18030: there "€" is A2E3.
        if (!theirs || (theirs->size() == 1 && cp >= 0x80))
            continue;
        ++gbkCharacters;
        EXPECT_EQ(hex(encoded(cp)), hex(*theirs)) << "U+" << std::hex << cp;
    }
    // The lower bound keeps a converter that refuses most characters from passing the test by
    // comparing almost nothing.
    EXPECT_GT(gbkCharacters, 21000);
    // The euro sign is checked on its own, because the loop skipped the one-byte code that GBK
    // gives it.
    EXPECT_EQ(hex(encoded(0x20AC)), "A2E3");
}

TEST(Gb18030, Texts)
{
    struct Case {
        const char* name;
        std::string_view utf8;
        std::string_view gb18030Hex;
        size_t replaced;
    };
    // replaced counts invalid input written as the replacement character's code: one per stray or
    // cut byte, but one per whole overlong, surrogate or too-large sequence; a genuine U+FFFD in
    // the input is not counted.
    const Case cases[] = {
        {"empty", "", "", 0},
        {"ascii with delimiters", "a|b\r\n", "617C620D0A", 0},
        {"ascii over eight bytes", "0123456789abcdef|", "303132333435363738396162636465667C", 0},
        {"GBK name", "张三|财务部", "D5C5C8FD7CB2C6CEF1B2BF", 0},
        {"first four-byte code", "\xC2\x80", "81308130", 0},
        {"last BMP code", "\xEF\xBF\xBF", "8431A439", 0},
        {"beyond the BMP", "\xF0\x9F\x98\x80", "9439FC36", 0},
        {"last code point", "\xF4\x8F\xBF\xBF", "E3329A35", 0},
        {"replacement character itself", "\xEF\xBF\xBD", "8431A437", 0},
        {"stray byte", "a\xFF" "b", "618431A43762", 1},
        {"cut sequence: one per byte", "\xE5\xBC", "8431A4378431A437", 2},
        {"overlong form: one", "\xC0\x80", "8431A437", 1},
        {"overlong three-byte form of a GBK character", "\xE0\x82\xB7", "8431A437", 1},  // U+00B7 is A1A4
        {"ascii run ending inside a word", "abc张de", "616263D5C56465", 0},
        {"encoded surrogate: one", "\xED\xA0\x80", "8431A437", 1},
        {"last surrogate: one", "\xED\xBF\xBF", "8431A437", 1},
        {"first low surrogate: one", "\xED\xB0\x80", "8431A437", 1},
        {"last high surrogate: one", "\xED\xAF\xBF", "8431A437", 1},
        {"last code before the surrogates", "\xED\x9F\xBF", "8336C738", 0},
        {"past U+10FFFF: one", "\xF4\x90\x80\x80", "8431A437", 1},
    };
    for (const Case& c : cases) {
        // out starts as "x" to show that AppendGb18030 appends rather than overwrites, which is
        // why each expected hex string is prefixed with "78".
        std::string out = "x";
        const size_t replaced = AppendGb18030(out, c.utf8);
        EXPECT_EQ(hex(out), "78" + std::string(c.gb18030Hex)) << c.name;
        EXPECT_EQ(replaced, c.replaced) << c.name;
    }
}

}  // namespace
}  // namespace vornicle::base
