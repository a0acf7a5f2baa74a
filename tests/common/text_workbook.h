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

}  // namespace vornicle::test
