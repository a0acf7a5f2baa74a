#pragma once
// Streaming reader of the first worksheet of an xlsx package.
#include "workbook/workbook_reader.h"

#include <memory>
#include <string>

namespace vornicle::workbook {

class XlsxZip;

// Opens the package's first worksheet for streaming; null and `error` on failure.
std::unique_ptr<WorkbookReader> openXlsx(std::unique_ptr<XlsxZip> zip, ReadError& error,
                                         const std::atomic<bool>* cancel);

}  // namespace vornicle::workbook
