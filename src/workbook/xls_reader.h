#pragma once
// Reader of the first worksheet of an .xls workbook (BIFF8, and BIFF5/7 with
// its code page) inside a compound file, and of Excel 2.x-4.0 worksheets.
#include "workbook/workbook_reader.h"

#include <memory>
#include <string>

namespace vornicle::workbook {

// `data` is the whole compound file. Null and `error` on failure (damaged,
// encrypted, not a workbook); `cancel` is checked while the file is read.
std::unique_ptr<WorkbookReader> openXls(std::string data, ReadError& error, const std::atomic<bool>* cancel);

// `data` is a BIFF stream without a compound file around it (Excel 2.x to 4.0
// worksheets, or a bare BIFF5/8 workbook stream).
std::unique_ptr<WorkbookReader> openBiffStream(std::string data, ReadError& error,
                                               const std::atomic<bool>* cancel);

}  // namespace vornicle::workbook
