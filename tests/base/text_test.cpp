// Names compared and trimmed as the database compares them: by ASCII case
// only, whatever the locale, so that UTF-8 names compare byte for byte.
#include "base/ascii.h"
#include "base/text_trim.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace vornicle::base {
namespace {

TEST(AsciiText, CaseAndBlanksAreAsciiOnly)
{
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"EmpNo", "empno", true},
        {"[dlc_record_xf]", "[DLC_RECORD_XF]", true},
        {"empno", "empno1", false},
        {"", "", true},
        {"@[", "`{", false},                      // neighbours of the letters
        {"\xC4", "\xE4", false},                  // Ä and ä in Latin-1: bytes, not letters
        {"部门", "部门", true},
        {"部门", "\xE9\x83\xA8\xE9\x97\xA8", true},  // the same UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(AsciiLowered("ÄB_Xy1"), "Äb_xy1");

    struct Trim {
        std::string_view in;
        std::string_view trimmed;
        std::string_view name;
    };
    const Trim trims[] = {
        {"  hr_employee \t\r\n", "hr_employee", "hr_employee"},
        {" [hr employee] ", "[hr employee]", "hr employee"},
        {"\"cf\"", "\"cf\"", "cf"},
        {"`cf`", "`cf`", "cf"},
        {"[cf\"", "[cf\"", "[cf\""},             // unmatched quotes stay
        {"[", "[", "["},
        {"[]", "[]", ""},
        {"[[cf]]", "[[cf]]", "[cf]"},           // one pair only
        {"\xA0" "cf\xA0", "\xA0" "cf\xA0", "\xA0" "cf\xA0"},  // a byte above 0x7F is no blank
        {" \v\f ", "", ""},
    };
    for (const Trim& t : trims) {
        SCOPED_TRACE(std::string(t.in));
        EXPECT_EQ(TrimAsciiSpace(t.in), t.trimmed);
        EXPECT_EQ(TrimAndUnquote(t.in), t.name);
    }
}

}  // namespace
}  // namespace vornicle::base
