/*
 * Builds small .xlsx files by hand. Each row becomes inline-text cells in a single sheet XML,
 * which is zipped after the standard book parts. The month helpers add a title row and identical
 * one-meal rows. The damaged variant appends a further row 2 after all of them.
 */
#include "text_workbook.h"

#include "workbook/xlsx_book_parts.h"
#include "workbook/xlsx_text.h"
#include "workbook/zip_writer.h"

#include <QFile>

namespace vornicle::test {

namespace {

// The sheet's rows, then `tail` (more rows as they stand) before its end.
bool WriteSheet(const QString& path, const std::vector<std::vector<std::string>>& rows, const std::string& tail)
{
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (size_t r = 0; r < rows.size(); ++r) {
        // Sheet rows count from 1, so rows[0] becomes r="1". Each cell reference joins the column
        // name to this number.
        const std::string number = std::to_string(r + 1);
        sheet += "<row r=\"" + number + "\">";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            // An empty text gets no cell at all. Because c still advances, later cells keep their
            // own columns instead of shifting left.
            if (rows[r][c].empty())
                continue;
            sheet += "<c r=\"" + workbook::XlsxColumnName(static_cast<int>(c)) + number +
                     "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + workbook::EscapedXlsxText(rows[r][c]) +
                     "</t></is></c>";
        }
        sheet += "</row>";
    }
    // The tail goes in unchecked, after the last built row and before sheetData closes.
    sheet += tail + "</sheetData></worksheet>";

    workbook::ZipWriter zip;
    if (zip.open(QFile::encodeName(path).toStdString()) != 0)
        return false;
    // Any nonzero result from the zip writer abandons the file and makes the call report false.
    for (const workbook::BookPart& part : workbook::XlsxBookParts(workbook::SheetFormat{}, 0))
        if (zip.addPart(part.name, part.xml) != 0)
            return false;
    return zip.addPart(workbook::kSheetPartName, sheet) == 0 && zip.finish() == 0;
}

}  // namespace

bool WriteTextWorkbook(const QString& path, const std::vector<std::vector<std::string>>& rows)
{
    return WriteSheet(path, rows, {});
}

namespace {

std::vector<std::vector<std::string>> OneMealMonth(int rows)
{
    std::vector<std::vector<std::string>> month = {{"日期", "时间", "编号", "姓名", "部门", "金额", "卡类别"}};
    for (int i = 0; i < rows; ++i)
        month.push_back({"2026/11/5", "8:00:00", std::to_string(100000 + i), "某人", "车间", "3", "早餐"});
    return month;
}

}  // namespace

bool WriteOneMealMonth(const QString& path, int rows)
{
    return WriteSheet(path, OneMealMonth(rows), {});
}

bool WriteMonthDamagedAtItsEnd(const QString& path, int rows)
{
    // Rows 1 to rows+1 are already written. For rows=3 the sheet reads 1, 2, 3, 4 and then 2, so
    // the order breaks only at its very end.
    return WriteSheet(path, OneMealMonth(rows), "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c></row>");
}

}  // namespace vornicle::test
