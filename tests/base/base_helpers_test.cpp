// The byte, text and date helpers of src/base.
#include "base/civil_date.h"
#include "base/little_endian.h"
#include "base/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vornicle::base {
namespace {

TEST(CivilDate, DaysAndDatesBothWays)
{
    const struct {
        int64_t days;
        int year, month, day;
    } cases[] = {
        {0, 1970, 1, 1},       {-1, 1969, 12, 31},   {-25569, 1899, 12, 30}, {-25567, 1900, 1, 1}, {-24107, 1904, 1, 1},
        {11016, 2000, 2, 29},  {11017, 2000, 3, 1},  {-25508, 1900, 3, 1}, {2932896, 9999, 12, 31},
        {-719528, 0, 1, 1},    {-719529, -1, 12, 31}, {19874, 2024, 5, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        const CivilDate d = CivilFromDays(c.days);
        EXPECT_EQ(d.year, c.year);
        EXPECT_EQ(d.month, c.month);
        EXPECT_EQ(d.day, c.day);
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days);
    }
    // Every day of four centuries round-trips and follows the one before.
    for (int64_t days = -200000; days < 200000; ++days) {
        const CivilDate d = CivilFromDays(days);
        ASSERT_EQ(DaysFromCivil(d.year, d.month, d.day), days);
    }
}

TEST(Utf, Utf8AndUtf16)
{
    const struct {
        uint32_t codePoint;
        const char* utf8;
        bool scalar = true;  // EncodeUtf8 takes it
    } encodings[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x5F20, "\xE5\xBC\xA0"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD", false},    // a lone surrogate
        {0x110000, "\xEF\xBF\xBD", false},  // past the last code point
    };
    for (const auto& e : encodings) {
        std::string out = "x";
        AppendUtf8(out, e.codePoint);
        EXPECT_EQ(out, std::string("x") + e.utf8) << e.codePoint;
        if (e.scalar) {
            char bytes[4];
            const int n = EncodeUtf8(e.codePoint, bytes);
            EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)), e.utf8) << e.codePoint;
        }
    }

    const struct {
        const char* utf8;
        std::u16string utf16;
    } conversions[] = {
        {"A\xC3\xA9\xE5\xBC\xA0", u"A\u00E9\u5F20"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0\x80", u"\uFFFD"},          // an overlong form
        {"\xED\xA0\x80z", u"\uFFFDz"},    // an encoded surrogate
        {"a\xE5\xBC", u"a\uFFFD\uFFFD"},  // cut short: one U+FFFD per byte
        {"\x80\xFF", u"\uFFFD\uFFFD"},    // stray bytes
        {"", u""},
    };
    for (const auto& c : conversions) {
        std::u16string out = u"old";
        Utf8ToUtf16(c.utf8, out);
        EXPECT_EQ(out, c.utf16) << c.utf8;
    }
    EXPECT_TRUE(IsHighSurrogate(0xD83D));
    EXPECT_FALSE(IsHighSurrogate(0xDE00));
    EXPECT_TRUE(IsLowSurrogate(0xDE00));
    EXPECT_EQ(CombineSurrogates(0xD83D, 0xDE00), 0x1F600u);
}

TEST(Utf, Utf16LengthUpToCountsAsTheConversion)
{
    const struct {
        std::string utf8;
        size_t limit;
        size_t length;
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"abc", 2, 3},                               // past the limit: limit + 1
        {"abcdef", 1, 2},                            // counting stops just past it
        {"\xE5\xBC\xA0\xC3\xA9", 10, 2},            // one unit per BMP character
        {"\xF0\x9F\x98\x80", 10, 2},                 // a surrogate pair
        {"\xF0\x9F\x98\x80", 1, 2},
        {"\xF0\x9F\x98\x80", 0, 1},
        {"\xF4\x90\x80\x80", 10, 1},                 // past U+10FFFF: one U+FFFD
        {"\xF0\x8F\xBF\xBF", 10, 1},                 // an overlong form: one U+FFFD
        {"\xED\xA0\x80z", 10, 2},                    // an encoded surrogate: one U+FFFD
        {"a\xE5\xBC", 10, 3},                         // cut short: one U+FFFD per byte
        {"\xF0\x9F\x98", 10, 3},
        {"\x80\xFF\xC0", 10, 3},                      // stray bytes
        {std::string(40000, 'x') + "\xF0\x9F\x98\x80", 32767, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8.substr(0, 16));
        EXPECT_EQ(Utf16LengthUpTo(c.utf8, c.limit), c.length);
        std::u16string converted;
        Utf8ToUtf16(c.utf8, converted);
        EXPECT_EQ(Utf16LengthUpTo(c.utf8, converted.size()), converted.size());
        EXPECT_EQ(Utf16LengthUpTo(c.utf8, c.limit), std::min(converted.size(), c.limit + 1));
    }
}

TEST(Utf, Utf8PrefixWithinUtf16EndsBetweenWholeCharacters)
{
    const std::string pair = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    const struct {
        std::string utf8;
        size_t limit;
        size_t bytes;
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"abc", 2, 2},
        {"abc", 0, 0},
        {"\xE5\xBC\xA0\xE5\xBC\xA0", 1, 3},          // a three-byte character is one unit
        {"a" + pair, 2, 1},                            // the pair does not fit: left out whole
        {"a" + pair, 3, 5},
        {pair + pair, 3, 4},
        {"\xF4\x90\x80\x80z", 1, 4},                 // past U+10FFFF: one U+FFFD, kept whole
        {"a\xE5\xBCz", 2, 2},                          // a cut sequence: one unit per byte
        {"a\xE5\xBCz", 3, 3},
        {std::string(32766, 'x') + pair, 32767, 32766},
        {std::string(32766, 'x') + pair, 32768, 32770},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8.substr(0, 16) + " limit " + std::to_string(c.limit));
        const size_t bytes = Utf8PrefixWithinUtf16(c.utf8, c.limit);
        EXPECT_EQ(bytes, c.bytes);
        // The prefix converts to the first units of the whole text.
        std::u16string whole, prefix;
        Utf8ToUtf16(c.utf8, whole);
        Utf8ToUtf16(std::string_view(c.utf8).substr(0, bytes), prefix);
        EXPECT_LE(prefix.size(), c.limit);
        EXPECT_EQ(whole.substr(0, prefix.size()), prefix);
    }
}

TEST(LittleEndian, ReadWriteAndPatch)
{
    std::string bytes;
    AppendU16Le(bytes, 0x1234);
    AppendU32Le(bytes, 0xA1B2C3D4);
    EXPECT_EQ(bytes, std::string("\x34\x12\xD4\xC3\xB2\xA1", 6));
    EXPECT_EQ(ReadU16Le(bytes.data()), 0x1234);
    EXPECT_EQ(ReadU32Le(bytes.data() + 2), 0xA1B2C3D4u);
    PutU32Le(bytes, 2, 0x01020304);
    PutU16Le(bytes, 0, 0xFFFE);
    EXPECT_EQ(bytes, std::string("\xFE\xFF\x04\x03\x02\x01", 6));
    const std::string one("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8);
    EXPECT_EQ(ReadF64Le(one.data()), 1.0);
}

}  // namespace
}  // namespace vornicle::base
