#include "text_workbook.h"

#include "workbook/xlsx_book_parts.h"
#include "workbook/xlsx_text.h"
#include "workbook/zip_writer.h"

#include <QFile>

namespace vornicle::test {

bool WriteTextWorkbook(const QString& path, const std::vector<std::vector<std::string>>& rows)
{
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::string number = std::to_string(r + 1);
        sheet += "<row r=\"" + number + "\">";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (rows[r][c].empty())
                continue;
            sheet += "<c r=\"" + workbook::XlsxColumnName(static_cast<int>(c)) + number +
                     "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + workbook::EscapedXlsxText(rows[r][c]) +
                     "</t></is></c>";
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";

    workbook::ZipWriter zip;
    if (zip.open(QFile::encodeName(path).toStdString()) != 0)
        return false;
    for (const workbook::BookPart& part : workbook::XlsxBookParts(workbook::SheetFormat{}, 0))
        if (zip.addPart(part.name, part.xml) != 0)
            return false;
    return zip.addPart(workbook::kSheetPartName, sheet) == 0 && zip.finish() == 0;
}

}  // namespace vornicle::test
