// The keys held more than once among many, found across two sets of keys
// taken apart and joined, as the check's summary joins its two halves.
#include "base/key_map.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using vornicle::base::KeyMap;
using vornicle::base::RepeatedKeys;

TEST(RepeatedKeys, FindsTheKeysAddedTwiceOrMoreAcrossAppendedSets)
{
    const struct {
        const char* what;
        std::vector<std::string> first, later;
        std::vector<char> repeated;   // per key, first's then later's
    } cases[] = {
        {"none", {"a", "b"}, {"c"}, {0, 0, 0}},
        {"within the first", {"a", "b", "a"}, {"c"}, {1, 0, 1, 0}},
        {"within the later", {"a"}, {"b", "c", "b"}, {0, 1, 0, 1}},
        {"across both", {"a", "b"}, {"c", "b", "b"}, {0, 1, 0, 1, 1}},
        {"bytes, not letters", {"A1", "a1"}, {"a1 ", ""}, {0, 0, 0, 0}},
        {"empty keys count too", {""}, {""}, {1, 1}},
        {"an empty first", {}, {"x", "x"}, {1, 1}},
        {"an empty later", {"x", "y", "x"}, {}, {1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RepeatedKeys first, later;
        for (const std::string& k : c.first)
            first.Add(k);
        for (const std::string& k : c.later)
            later.Add(k);
        first.Append(later);
        EXPECT_EQ(first.Size(), c.first.size() + c.later.size());
        std::vector<char> repeated;
        first.Mark(repeated);
        EXPECT_EQ(repeated, c.repeated);

        // Collect counts the same keys.
        std::map<std::string, int64_t> counts;
        for (const std::string& k : c.first)
            ++counts[k];
        for (const std::string& k : c.later)
            ++counts[k];
        KeyMap map;
        first.Collect(map);
        for (const auto& [key, count] : counts) {
            const int64_t* found = map.Find(key);
            if (count >= 2) {
                ASSERT_NE(found, nullptr) << key;
                EXPECT_EQ(*found, count) << key;
            } else {
                EXPECT_EQ(found, nullptr) << key;
            }
        }
    }
}

TEST(RepeatedKeys, AMonthOfNumbersFindsEveryRepeatedOneAndNoOther)
{
    // 200,000 numbers; every 7th of the later ones repeats the one 100,000
    // before it. Enough keys that their 32 hash bits meet by chance, so
    // keys must be compared.
    RepeatedKeys first, later;
    std::vector<char> expected;
    for (int i = 0; i < 100000; ++i) {
        first.Add("E" + std::to_string(i));
        expected.push_back((i + 100000) % 7 == 0 ? 1 : 0);
    }
    for (int i = 100000; i < 200000; ++i) {
        const int number = i % 7 == 0 ? i - 100000 : i;
        later.Add("E" + std::to_string(number));
        expected.push_back(number != i ? 1 : 0);
    }
    first.Append(later);
    std::vector<char> repeated;
    first.Mark(repeated);
    EXPECT_TRUE(repeated == expected);
}

}  // namespace
