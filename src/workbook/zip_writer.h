#pragma once
// A zip file written front to back, as the .xlsx writer needs it: every
// part deflated with ISA-L (level 1), its CRC-32 computed on the way.
//
// | call                 | does                                                          |
// |----------------------|---------------------------------------------------------------|
// | open(path)           | creates the file or empties it (an existing file keeps its    |
// |                      | identity: the caller may hold it open, locked)                |
// | addPart(name, data)  | one part held whole: local header with its sizes, the data    |
// | beginPart(name)      | a part of unknown size: local header with room for 64-bit     |
// |                      | sizes (ZIP64 extra field)                                     |
// | write(data)          | deflates more of that part; output is written in blocks of    |
// |                      | kOutputBlock bytes, nothing else is held                      |
// | endPart()            | ends it: the CRC and sizes are written back into its header   |
// | finish()             | central directory, ZIP64 end records when a size, an offset   |
// |                      | or the directory passes 32 bits, end record; closes the file  |
//
// A value is written in a 32-bit field only when it is below `limit32`
// (0xFFFFFFFF; tests lower it to reach the ZIP64 records with small files),
// and the entry count in a 16-bit field only when below `limit16`.
//
// Every call returns 0 or an errno (EIO when the deflater fails); after a
// failure the writer is done and the file is incomplete. Names are ASCII.
// The parts' times are 1980-01-01 00:00 (the zip's earliest). Memory is
// bounded: the deflater's state and one output block, plus one directory
// entry per part.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle::workbook {

class ZipWriter {
public:
    static constexpr size_t kOutputBlock = size_t(1) << 20;

    static constexpr uint64_t kLimit32 = 0xFFFFFFFF;
    static constexpr uint64_t kLimit16 = 0xFFFF;

    explicit ZipWriter(uint64_t limit32 = kLimit32, uint64_t limit16 = kLimit16);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    int open(const std::string& path);
    int addPart(std::string_view name, std::string_view data);
    int beginPart(std::string_view name);
    int write(std::string_view data);
    int endPart();
    int finish();

private:
    struct Entry {
        std::string name;
        uint32_t crc = 0;
        uint64_t packed = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
        bool zip64Header = false;  // its local header has the ZIP64 extra field
    };
    class Deflater;

    int put(std::string_view bytes);
    int fail(int error);
    int deflate(std::string_view data, bool last);
    int patchHeader(const Entry& entry);
    std::string localHeader(std::string_view name, uint32_t crc, uint64_t packed, uint64_t size, bool zip64) const;
    uint32_t field32(uint64_t v) const { return v >= limit32_ ? 0xFFFFFFFF : static_cast<uint32_t>(v); }

    uint64_t limit32_;
    uint64_t limit16_;

    std::FILE* file_ = nullptr;
    uint64_t offset_ = 0;  // bytes written so far
    std::vector<Entry> entries_;
    std::unique_ptr<Deflater> deflater_;
    bool inPart_ = false;
    int error_ = 0;
};

}  // namespace vornicle::workbook
