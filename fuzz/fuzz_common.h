/*
 * Copies the fuzz input into a string and opens a reader on it in memory. It then reads rows until
 * nextRow stops, touching progress and the error text along the way.
 */
#pragma once
// Feeds one input to the workbook reader and reads every row.
#include "workbook/workbook_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>

inline void readWholeWorkbook(const uint8_t* data, size_t size)
{
    vornicle::workbook::ReadError error;
    auto reader = vornicle::workbook::WorkbookReader::openMemory(
        std::string(reinterpret_cast<const char*>(data), size), error);
    if (!reader) {
        (void)error.text();
        return;
    }
    vornicle::workbook::WorkbookRow row;
    while (reader->nextRow(row, error))
        (void)reader->progress();
    (void)error.text();
}
