#include "workbook/workbook_reader.h"

#include "workbook/xls_reader.h"
#include "workbook/xlsx_reader.h"
#include "workbook/xlsx_zip.h"

#include "base/platform.h"

#include <cstring>

namespace vornicle::workbook {

namespace {

constexpr uint64_t kMaxXlsBytes = uint64_t(256) << 20;

ReadError tooBigXls() { return ReadError::tooLarge("xls文件超过256MB"); }

std::unique_ptr<WorkbookReader> openXlsBytes(WorkbookFormat kind, std::string data, ReadError& error,
                                             const std::atomic<bool>* cancel)
{
    if (data.size() > kMaxXlsBytes) {
        error = tooBigXls();
        return nullptr;
    }
    return kind == WorkbookFormat::Xls ? openXls(std::move(data), error, cancel)
                                  : openBiffStream(std::move(data), error, cancel);
}

// Whether a status taken (statusError: the call's errno) is a regular
// file's; else false with `error` set.
bool isRegularFile(int statusError, const base::FileStatus& status, const std::string& path, ReadError& error)
{
    if (statusError)
        error = ReadError::system(statusError);
    else if (status.type != base::FileType::Regular)
        error = ReadError::notRegularFile(path);
    return !error;
}

}  // namespace

WorkbookFormat workbookFormatOf(std::string_view head)
{
    const size_t n = head.size();
    if (n >= 4 && head.starts_with("PK") &&
        (head.substr(2, 2) == "\x03\x04" || head.substr(2, 2) == "\x05\x06" || head.substr(2, 2) == "\x07\x08"))
        return WorkbookFormat::Xlsx;
    if (head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return WorkbookFormat::Xls;
    // A bare BIFF stream starts with its BOF record: 0x0009 (BIFF2), 0x0209
    // (BIFF3), 0x0409 (BIFF4) or 0x0809 (BIFF5/8 saved without a container),
    // with a record length of 4 to 20 bytes.
    if (n >= 4 && head[0] == 0x09 && (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04 || head[1] == 0x08) &&
        static_cast<unsigned char>(head[2]) >= 4 && static_cast<unsigned char>(head[2]) <= 20 && head[3] == 0)
        return WorkbookFormat::BiffStream;
    return WorkbookFormat::None;
}

std::string blankCellsNote(int64_t formulasWithoutResult, int64_t recordsCutShort)
{
    std::string parts;
    if (formulasWithoutResult > 0)
        parts = std::to_string(formulasWithoutResult) + "个公式单元格没有计算结果";
    if (recordsCutShort > 0)
        parts += (parts.empty() ? "" : "、") + std::to_string(recordsCutShort) + "个单元格记录不完整";
    return parts.empty() ? parts : "有" + parts + "，按空白读入";
}

std::string textLimitDetail()
{
    return "单元格文本总量超过" + std::to_string(kMaxWorkbookTextBytes >> 20) +
           "MB（可能是大量单元格重复引用同一段长文本）";
}

std::unique_ptr<WorkbookReader> WorkbookReader::open(const std::string& path, ReadError& error,
                                                     const std::atomic<bool>* cancel)
{
    error = {};
    // A FIFO, a device or a folder is refused before it is opened (opening a
    // FIFO waits for a writer); the open does not wait either, and what was
    // opened is checked again, in case the name changed in between.
    base::FileStatus status;
    if (!isRegularFile(base::StatusOf(path, status), status, path, error))
        return nullptr;
    base::File file;
    if (const int e = base::OpenFile(path, base::kOpenRead | base::kOpenNonBlocking, file)) {
        error = ReadError::system(e);
        return nullptr;
    }
    if (!isRegularFile(base::StatusOfFile(file, status), status, path, error))
        return nullptr;
    char head[8] = {};
    size_t n = 0;
    if (const int e = base::ReadAt(file, 0, head, sizeof head, n)) {
        error = ReadError::system(e);
        return nullptr;
    }
    const WorkbookFormat kind = workbookFormatOf(std::string_view(head, n));
    if (kind == WorkbookFormat::Xlsx) {
        auto zip = std::make_unique<XlsxZip>();
        if (!zip->openFile(std::move(file), status.size, error))
            return nullptr;
        return openXlsx(std::move(zip), error, cancel);
    }
    if (kind == WorkbookFormat::None) {
        error = ReadError::of(ReadErrorKind::NotWorkbook);
        return nullptr;
    }
    // An .xls is read whole: it stays small (65,536 rows at most).
    if (status.size > kMaxXlsBytes) {
        error = tooBigXls();
        return nullptr;
    }
    std::string data;
    char buf[1 << 16];
    for (;;) {
        size_t got = 0;
        if (const int e = base::ReadAt(file, data.size(), buf, sizeof buf, got)) {
            error = ReadError::system(e);
            return nullptr;
        }
        if (got == 0)
            break;
        data.append(buf, got);
        if (data.size() > kMaxXlsBytes) {  // the file grew while it was read
            error = tooBigXls();
            return nullptr;
        }
    }
    return openXlsBytes(kind, std::move(data), error, cancel);
}

std::unique_ptr<WorkbookReader> WorkbookReader::openMemory(std::string data, ReadError& error,
                                                           const std::atomic<bool>* cancel)
{
    error = {};
    const WorkbookFormat kind = workbookFormatOf(data);
    switch (kind) {
    case WorkbookFormat::Xlsx: {
        auto zip = std::make_unique<XlsxZip>();
        if (!zip->openMemory(std::move(data), error))
            return nullptr;
        return openXlsx(std::move(zip), error, cancel);
    }
    case WorkbookFormat::Xls:
    case WorkbookFormat::BiffStream:
        return openXlsBytes(kind, std::move(data), error, cancel);
    case WorkbookFormat::None:
        break;
    }
    error = ReadError::of(ReadErrorKind::NotWorkbook);
    return nullptr;
}

}  // namespace vornicle::workbook
