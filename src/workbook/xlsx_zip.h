#pragma once
// The zip package of an xlsx workbook: part lookup by case-insensitive name
// and streamed, size-limited reading of one part at a time. The directory and
// the local headers are read here, 64-bit throughout (ZIP64 end records and
// the ZIP64 extra fields of the central directory and of the local headers);
// deflated parts are inflated with ISA-L, which is several times faster than
// zlib on a large sheet.
//
// | the package holds                                | answer                                  |
// |--------------------------------------------------|-----------------------------------------|
// | no end record, or a directory past the file end  | Damaged 不是完整的zip压缩包             |
// | a directory entry that is cut or malformed       | Damaged zip目录错误                     |
// | a 0xFFFFFFFF size or offset without ZIP64 extra  | Damaged zip目录错误                     |
// | two parts whose normalised names are equal       | Damaged zip压缩包中有重名的部分：<name> |
// | no parts                                         | Damaged zip压缩包是空的                 |
// | more than kMaxEntries parts                      | TooLarge                                |
// | a part's local header that disagrees with the    | Damaged zip文件头与目录不符：<name>     |
// |   directory (name, method, sizes, CRC-32)        |                                         |
// | a part's packed bytes past the end of the file   | Damaged 不是完整的zip压缩包             |
// | an encrypted part                                | Encrypted                               |
// | a method other than stored or deflated           | Damaged 无法解压<name>                  |
// | a part declared larger than its limit            | TooLarge, the limit named, before a     |
// |                                                  |   byte is read                          |
// | a part that unpacks to another size or CRC-32    | Damaged 校验和不符 (at its end)         |
// | a deflate stream that is broken or cut           | Damaged 压缩数据错误                    |
#include "workbook/read_error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vornicle::base {
class File;  // base/platform.h
}

namespace vornicle::workbook {

struct ZipSource;
struct PartStream;

class XlsxZip {
public:
    XlsxZip();
    ~XlsxZip();
    XlsxZip(const XlsxZip&) = delete;
    XlsxZip& operator=(const XlsxZip&) = delete;

    // Reads the package from an open file of `size` bytes (read with ReadAt,
    // so its position does not matter).
    bool openFile(base::File&& file, uint64_t size, ReadError& error);
    bool openMemory(std::string data, ReadError& error);

    // Normalised part name ("xl/workbook.xml": no leading slash, '/' separators,
    // lower case) -> whether the package holds it.
    bool has(const std::string& partName) const;
    // Uncompressed size the package declares for a part (0 when absent).
    uint64_t size(const std::string& partName) const;

    // Opens a part for reading; at most one part is open at a time. A part
    // that unpacks to more than sizeLimit, or inflates more than
    // kMaxInflateRatio times once past kInflateCheckBytes, is refused.
    bool openPart(const std::string& partName, uint64_t sizeLimit, ReadError& error);
    // Reads up to n bytes; returns the count, 0 at the end, -1 on error
    // (error set). The end of the part checks its CRC-32 and that it unpacked
    // to exactly the declared size; a part holding more is cut there.
    long read(char* buf, unsigned n, ReadError& error);
    void closePart();

    static std::string normalise(std::string name);

    static constexpr size_t kMaxEntries = 100000;

private:
    struct Entry {
        std::string name;  // as stored
        uint64_t localHeader = 0;
        uint64_t compressed = 0;
        uint64_t uncompressed = 0;
        uint32_t crc = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
    };
    bool listEntries(ReadError& error);
    bool addEntry(const std::string& dir, uint64_t& at, ReadError& error);
    bool readRaw(uint64_t offset, char* buf, size_t n, ReadError& error) const;
    long readStored(char* buf, unsigned n, ReadError& error);
    long readDeflated(char* buf, unsigned n, ReadError& error);
    long finishPart(ReadError& error);
    long failPart(ReadError& error, const char* what);  // closes the part; -1 with error Damaged(what)

    std::unique_ptr<ZipSource> source_;
    uint64_t shift_ = 0;  // bytes before the package (a self-extracting stub)
    std::unique_ptr<PartStream> part_;  // the part being read
    std::map<std::string, Entry> entries_;
};

}  // namespace vornicle::workbook
