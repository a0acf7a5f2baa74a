/*
 * Splits a "|"-separated title text into titles, matches each title to a list column by comparing
 * them with ASCII case ignored and ordinary or full-width spaces trimmed at both ends, and builds
 * the header line with the delimiter in place of each "|". BuildColumnMap calls the other helpers,
 * and its map and header line are what the export writers consume.
 */
#include "exchange/column_map.h"

#include "base/ascii.h"
#include "lists/report_list.h"

namespace vornicle {

namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";  // U+3000

}  // namespace

// A trailing "|" adds no empty last title, but inner empty ones stay: "a|b|" gives {"a","b"},
// "a||b" gives {"a","","b"}, and an empty text gives no titles.
std::vector<std::string> SplitHeaderTitles(std::string_view headerTitles)
{
    std::vector<std::string> titles;
    size_t start = 0;
    for (;;) {
        const size_t bar = headerTitles.find('|', start);
        if (bar == std::string_view::npos) {
            if (start < headerTitles.size())
                titles.emplace_back(headerTitles.substr(start));
            return titles;
        }
        titles.emplace_back(headerTitles.substr(start, bar - start));
        start = bar + 1;
    }
}

std::string_view TrimTitle(std::string_view text)
{
    for (;;) {
        if (text.starts_with(' '))
            text.remove_prefix(1);
        else if (text.starts_with(kFullWidthSpace))
            text.remove_prefix(kFullWidthSpace.size());
        else
            break;
    }
    for (;;) {
        if (text.ends_with(' '))
            text.remove_suffix(1);
        else if (text.ends_with(kFullWidthSpace))
            text.remove_suffix(kFullWidthSpace.size());
        else
            break;
    }
    return text;
}

bool TitlesEqual(std::string_view a, std::string_view b)
{
    return base::EqualIgnoringAsciiCase(TrimTitle(a), TrimTitle(b));
}

std::string BuildColumnMap(const ReportList& list, std::string_view headerTitles, std::string_view delimiter,
                           ColumnMap& map)
{
    const std::vector<std::string> titles = SplitHeaderTitles(headerTitles);
    // The map has one entry per title; an entry stays -1 when no column matches, and the first
    // matching column wins.
    map.assign(titles.size(), -1);
    const int columns = list.columnCount();
    for (size_t t = 0; t < titles.size(); ++t) {
        for (int c = 0; c < columns; ++c) {
            if (TitlesEqual(list.columnTitle(c), titles[t])) {
                map[t] = c;
                break;
            }
        }
    }

    // The header keeps each title as typed: "a|b|" with delimiter "," becomes "a,b,".
    std::string header;
    header.reserve(headerTitles.size() + titles.size() * delimiter.size());
    for (char ch : headerTitles) {
        if (ch == '|')
            header.append(delimiter);
        else
            header.push_back(ch);
    }
    return header;
}

}  // namespace vornicle
