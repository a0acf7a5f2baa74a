#include "workbook/sheet_writer.h"

#include "base/utf.h"

namespace vornicle::workbook {

std::string_view CellPrefix(std::string_view text)
{
    // Every UTF-8 byte is at most one UTF-16 unit: count only near the limit.
    if (text.size() <= kMaxCellUnits)
        return text;
    return text.substr(0, base::Utf8PrefixWithinUtf16(text, kMaxCellUnits));
}

}  // namespace vornicle::workbook
