#pragma once
// Small .xlsx files of texts built at test time, for cells the program's own
// writers would not write as they are (longer than a workbook cell holds).
#include <QString>
#include <string>
#include <vector>

namespace vornicle::test {

// Writes an .xlsx whose first sheet holds `rows` as inline texts (row 1
// first, column A first; empty texts are left out). False when the file
// cannot be written.
bool WriteTextWorkbook(const QString& path, const std::vector<std::vector<std::string>>& rows);

// Writes a month of a title row and `rows` rows of one meal each, numbered
// 100000 on: "2026/11/5", "8:00:00", number, "某人", "车间", "3", "早餐".
bool WriteOneMealMonth(const QString& path, int rows);
// The same month, its sheet ending with a row numbered before them: a reader
// finds the file damaged ("工作表的行顺序颠倒") only after it has read them all.
bool WriteMonthDamagedAtItsEnd(const QString& path, int rows);

}  // namespace vornicle::test
