/*
 * Tests ExactDecimal by comparing the Text() form of each result with an expected string.
 * ParsedText turns a parse into that text, or into an empty optional when the parse is refused.
 * The first test walks a table of accepted and refused inputs. The second adds terms into a
 * default-constructed sum, then adds one large value again and again until Add refuses it.
 */
#include "base/exact_decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vornicle::base::ExactDecimal;

// A refused parse becomes std::nullopt and an accepted one becomes its Text(), so a single
// EXPECT_EQ checks both outcomes.
std::optional<std::string> ParsedText(const std::string& text)
{
    const auto d = ExactDecimal::Parse(text);
    return d ? std::optional<std::string>(d->Text()) : std::nullopt;
}

TEST(ExactDecimal, ReadsDecimalTextsAndRefusesTheRest)
{
    const struct {
        const char* text;
        std::optional<std::string> read;   // nothing: not a number
    } cases[] = {
        {"12.5", "12.5"},
        {"15", "15"},
        {"12.50", "12.5"},
        {" 0.10 ", "0.1"},
        {"-3", "-3"},
        {"+2.25", "2.25"},
        {".5", "0.5"},
        {"5.", "5"},
        {"007.000", "7"},
        {"0", "0"},
        {"-0", "0"},
        {"1.5E+3", "1500"},
        {"1.5e-3", "0.0015"},
        {"25E-1", "2.5"},
        {"0.000000000000000001", "0.000000000000000001"},
        {"999999999999999999.5", "999999999999999999.5"},
        {"123456789012345678", "123456789012345678"},
        {"12345678901234567.8", "12345678901234567.8"},
        {".123456789012345678", "0.123456789012345678"},
        {"0000000000000000000012.5", "12.5"},
        {"1.000000000000000001", "1.000000000000000001"},
        {"0.0000000000000000010", "0.000000000000000001"},
        {"1234567890123456789", std::nullopt},     // 10^18 and more
        {"5..", std::nullopt},
        {"..5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"12元", std::nullopt},
        {"1,5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"0.0000000000000000001", std::nullopt},   // more decimals than kept
        {"1000000000000000000", std::nullopt},     // 10^18
        {"1E+400", std::nullopt},
        {"1E+99999999999", std::nullopt},
    };
    // The input is printed in quotes so that the leading and trailing spaces of cases such as "
    // 0.10 " show in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(ParsedText(c.text), c.read) << '"' << c.text << '"';
}

TEST(ExactDecimal, SumsWithoutDriftAndRefusesWhatItCannotHold)
{
    const struct {
        std::vector<const char*> terms;
        std::string sum;
    } cases[] = {
        {{"0.1", "0.1", "0.1"}, "0.3"},
        {{"12.5", "15", "9"}, "36.5"},
        {{"0.3", "-0.1", "-0.2"}, "0"},
        {{"-1.25", "0.5"}, "-0.75"},
        {{}, "0"},
    };
    for (const auto& c : cases) {
        // A default-constructed ExactDecimal reads as "0", which the case with no terms relies on.
        ExactDecimal sum;
        // Every term is valid, so Parse is dereferenced directly; ASSERT_TRUE ends the case at the
        // first Add that refuses.
        for (const char* t : c.terms)
            ASSERT_TRUE(sum.Add(*ExactDecimal::Parse(t)));
        EXPECT_EQ(sum.Text(), c.sum);
    }
    ExactDecimal big;
    const ExactDecimal most = *ExactDecimal::Parse("999999999999999999.999999999999999999");
    int added = 0;
    // Add runs before the bound is checked, so added counts only accepted additions; the 1000
    // bound ends the loop if Add never refuses.
    while (big.Add(most) && added < 1000)
        ++added;
    EXPECT_EQ(added, 170);   // 1.7·10^20 holds 170 of them; the refused one leaves the sum
    // 170 × (10^18 − 10^−18) = 1.7·10^20 − 1.7·10^−16, and Text() drops the trailing zero of the
    // eighteenth decimal, which leaves seventeen decimals ending in 83.
    EXPECT_EQ(big.Text(), "169999999999999999999.99999999999999983");
}

}  // namespace
