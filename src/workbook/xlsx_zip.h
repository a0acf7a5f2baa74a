#pragma once
// The zip package of an xlsx workbook: part lookup by case-insensitive name
// and streamed, size-limited reading of one part at a time. minizip reads the
// directory and hands out each part's raw bytes; deflated parts are inflated
// here with ISA-L, which is several times faster than zlib on a large sheet.
#include "workbook/read_error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vornicle::workbook {

struct ZipMemFile;
struct PartStream;

class XlsxZip {
public:
    XlsxZip();
    ~XlsxZip();
    XlsxZip(const XlsxZip&) = delete;
    XlsxZip& operator=(const XlsxZip&) = delete;

    bool openFile(const std::string& path, ReadError& error);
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

private:
    struct Entry {
        uint64_t posInCentralDir = 0;
        uint64_t numFile = 0;
        uint64_t compressed = 0;
        uint64_t uncompressed = 0;
        uint32_t crc = 0;
        bool encrypted = false;
    };
    bool listEntries(ReadError& error);
    long readStored(char* buf, unsigned n, ReadError& error);
    long readDeflated(char* buf, unsigned n, ReadError& error);
    long finishPart(ReadError& error);
    long failPart(ReadError& error, const char* what);  // closes the part; -1 with error Damaged(what)

    std::unique_ptr<ZipMemFile> mem_;
    void* zip_ = nullptr;
    std::unique_ptr<PartStream> part_;  // the part being read: set exactly while minizip has it open
    std::map<std::string, Entry> entries_;
};

}  // namespace vornicle::workbook
