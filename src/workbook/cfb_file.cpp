/*
 * Reads streams out of a compound file held in memory. parse keeps a view of the bytes and checks
 * the header. It then gathers the allocation table from the header's 109 slots and any DIFAT
 * sectors, reads the directory chain into entries and, when a mini allocation table exists, loads
 * it together with the root entry's mini stream. readStream finds a stream entry by name and
 * follows either the regular table through whole sectors or the mini table through 64-byte pieces
 * of the mini stream, then trims the result to the entry's size. parse must succeed before
 * readStream, and sector reads point into the viewed bytes, so those must outlive the object.
 */
#include "workbook/cfb_file.h"

#include "base/ascii.h"
#include "base/little_endian.h"
#include "base/utf.h"

#include <cstring>

namespace vornicle::workbook {

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;

CfbError structure(const char* what) { return {CfbErrorKind::Structure, what}; }
CfbError truncated(const char* what) { return {CfbErrorKind::Truncated, what}; }

}  // namespace

const char* CfbFile::sector(uint32_t index) const
{
    // Sector n starts after the header sector: with 512-byte sectors, sector 0 is at 512 and
    // sector 3 at 2048; with 4096-byte sectors the header fills a whole sector, so the same
    // formula holds.
    const uint64_t off = (static_cast<uint64_t>(index) + 1) * sectorSize_;
    // A trailing partial sector is counted in sectorCount_ but still refused here: in a 1000-byte
    // file, sector 0 would end at 1024.
    if (index >= sectorCount_ || off + sectorSize_ > data_.size())
        return nullptr;
    return data_.data() + off;
}

bool CfbFile::chain(const std::vector<uint32_t>& fat, uint32_t start, uint64_t maxSectors,
                    std::vector<uint32_t>& out, CfbError& error, const char* what) const
{
    out.clear();
    uint32_t s = start;
    while (s != kEndOfChain) {
        // Bounding the length by the table size ends a looping chain, since a chain longer than
        // the table must revisit an entry.
        if (s >= fat.size() || out.size() >= maxSectors || out.size() >= fat.size()) {
            error = structure(what);  // a chain that runs off the table or loops
            return false;
        }
        out.push_back(s);
        s = fat[s];
    }
    return true;
}

bool CfbFile::readChain(uint32_t start, std::string& out, CfbError& error, const char* what) const
{
    std::vector<uint32_t> sectors;
    // A chain in the allocation table can hold at most one entry per sector of the file.
    if (!chain(fat_, start, sectorCount_, sectors, error, what))
        return false;
    out.clear();
    out.reserve(sectors.size() * sectorSize_);
    for (uint32_t s : sectors) {
        const char* p = sector(s);
        if (!p) {
            error = truncated(what);
            return false;
        }
        out.append(p, sectorSize_);
    }
    return true;
}

bool CfbFile::parse(std::string_view data, CfbError& error)
{
    data_ = data;
    // Anything shorter than one 512-byte header, or lacking the compound file signature, is
    // rejected before any field is read.
    if (data.size() < 512 || std::memcmp(data.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0) {
        error = truncated("文件头");
        return false;
    }
    const char* h = data.data();
    const uint16_t shift = base::ReadU16Le(h + 30);
    const uint16_t miniShift = base::ReadU16Le(h + 32);
    // Only 512- or 4096-byte sectors, 64-byte mini sectors and the little-endian byte order mark
    // are accepted.
    if ((shift != 9 && shift != 12) || miniShift != 6 || base::ReadU16Le(h + 28) != 0xFFFE) {
        error = structure("文件头");
        return false;
    }
    sectorSize_ = 1u << shift;
    miniSectorSize_ = 1u << miniShift;
    // Counts the sectors after the 512-byte header, rounding up: 512 + 1536 + 100 bytes gives 4.
    sectorCount_ = (data.size() - 512 + sectorSize_ - 1) / sectorSize_;
    if (shift == 12)  // the header occupies a whole 4096-byte sector
        sectorCount_ = data.size() >= 4096 ? (data.size() - 4096 + sectorSize_ - 1) / sectorSize_ : 0;
    const uint32_t numFat = base::ReadU32Le(h + 44);
    const uint32_t firstDir = base::ReadU32Le(h + 48);
    miniCutoff_ = base::ReadU32Le(h + 56);
    const uint32_t firstMiniFat = base::ReadU32Le(h + 60);
    const uint32_t numMiniFat = base::ReadU32Le(h + 64);
    uint32_t difatSect = base::ReadU32Le(h + 68);
    const uint32_t numDifat = base::ReadU32Le(h + 72);
    // Counts above the file's sector count cannot be real; rejecting them bounds the allocations
    // and loops below.
    if (numFat > sectorCount_ || numMiniFat > sectorCount_ || numDifat > sectorCount_) {
        error = structure("文件头");
        return false;
    }

    // The sectors that hold the allocation table: 109 in the header, more in DIFAT sectors.
    std::vector<uint32_t> fatSectors;
    for (int i = 0; i < 109 && fatSectors.size() < numFat; ++i)
        fatSectors.push_back(base::ReadU32Le(h + 76 + 4 * i));
    // The last 4-byte slot of a DIFAT sector links to the next one, so a 512-byte DIFAT sector
    // lists 127 FAT sectors.
    const uint32_t perDifat = sectorSize_ / 4 - 1;
    uint32_t difatSeen = 0;
    while (fatSectors.size() < numFat) {
        // difatSeen allows at most one DIFAT sector more than the header declares, which also ends
        // a DIFAT chain that loops.
        if (difatSect >= kMaxRegSect || ++difatSeen > numDifat + 1) {
            error = structure("分配表");
            return false;
        }
        const char* p = sector(difatSect);
        if (!p) {
            error = structure("分配表");
            return false;
        }
        for (uint32_t i = 0; i < perDifat && fatSectors.size() < numFat; ++i)
            fatSectors.push_back(base::ReadU32Le(p + 4 * i));
        difatSect = base::ReadU32Le(p + 4 * perDifat);
    }
    fat_.clear();
    fat_.reserve(static_cast<size_t>(numFat) * (sectorSize_ / 4));
    for (uint32_t fs : fatSectors) {
        const char* p = sector(fs);
        if (!p) {
            error = structure("分配表");
            return false;
        }
        for (uint32_t i = 0; i < sectorSize_ / 4; ++i)
            fat_.push_back(base::ReadU32Le(p + 4 * i));
    }
    if (fat_.size() > sectorCount_)
        fat_.resize(sectorCount_);  // entries past the end of the file name no sector

    // Directory.
    std::string dir;
    if (!readChain(firstDir, dir, error, "目录"))
        return false;
    // The directory is read as 128-byte entries; a trailing piece shorter than that is ignored.
    for (size_t off = 0; off + 128 <= dir.size(); off += 128) {
        const char* e = dir.data() + off;
        DirEntry d;
        const uint16_t nameBytes = base::ReadU16Le(e + 64);
        // The length field counts bytes including the terminating zero and is capped at the
        // 64-byte name field; each UTF-16 code unit is appended on its own.
        for (uint16_t i = 0; i + 1 < nameBytes && i < 64; i += 2) {
            const uint16_t ch = base::ReadU16Le(e + i);
            if (ch == 0)
                break;
            base::AppendUtf8(d.name, ch);
        }
        d.type = static_cast<uint8_t>(e[66]);
        d.start = base::ReadU32Le(e + 116);
        d.size = base::ReadU32Le(e + 120);
        // Only files with 4096-byte sectors use the high 32 bits of the size.
        if (sectorSize_ == 4096)
            d.size |= static_cast<uint64_t>(base::ReadU32Le(e + 124)) << 32;
        entries_.push_back(std::move(d));
    }
    // The first entry must be the root storage (type 5), whose chain holds the mini stream.
    if (entries_.empty() || entries_[0].type != 5) {
        error = structure("目录");
        return false;
    }

    // The mini stream (held by the root entry) and its allocation table.
    if (numMiniFat > 0 && firstMiniFat < kMaxRegSect) {
        std::string mf;
        if (!readChain(firstMiniFat, mf, error, "小扇区分配表"))
            return false;
        // A trailing piece of fewer than 4 bytes is dropped.
        miniFat_.resize(mf.size() / 4);
        for (size_t i = 0; i < miniFat_.size(); ++i)
            miniFat_[i] = base::ReadU32Le(mf.data() + 4 * i);
        const DirEntry& root = entries_[0];
        if (root.start < kMaxRegSect) {
            if (!readChain(root.start, miniStream_, error, "小扇区数据流"))
                return false;
            // The chain is made of whole sectors; the root's size says how much of it is mini
            // stream data.
            if (miniStream_.size() > root.size)
                miniStream_.resize(root.size);
        }
    }
    return true;
}

const CfbFile::DirEntry* CfbFile::find(std::string_view name) const
{
    for (const auto& e : entries_)
        if (e.type == 2 && base::EqualIgnoringAsciiCase(e.name, name))
            return &e;
    return nullptr;
}

bool CfbFile::hasStream(std::string_view name) const { return find(name) != nullptr; }

bool CfbFile::readStream(std::string_view name, std::string& out, CfbError& error) const
{
    const DirEntry* e = find(name);
    if (!e) {
        error = {CfbErrorKind::NoStream, std::string(name)};
        return false;
    }
    const std::string what(name);
    // Streams below the cutoff live in 64-byte pieces of the mini stream; the others live in
    // regular sectors.
    if (e->size < miniCutoff_) {
        std::vector<uint32_t> sectors;
        // A mini chain may have at most one piece more than the mini stream holds.
        if (!chain(miniFat_, e->start, miniStream_.size() / miniSectorSize_ + 1, sectors, error, what.c_str()))
            return false;
        out.clear();
        for (uint32_t s : sectors) {
            // Mini sector n is at n × 64 within the mini stream; one that reaches past its end
            // means the file was cut short.
            const uint64_t off = static_cast<uint64_t>(s) * miniSectorSize_;
            if (off + miniSectorSize_ > miniStream_.size()) {
                error = truncated(what.c_str());
                return false;
            }
            out.append(miniStream_, off, miniSectorSize_);
        }
    } else if (!readChain(e->start, out, error, what.c_str())) {
        return false;
    }
    // Sectors are whole, so the chain usually holds more than the size: a 100-byte mini stream
    // spans two pieces, 128 bytes, and is cut back to 100; fewer bytes than the size means sectors
    // are lacking.
    if (out.size() < e->size) {
        error = truncated(what.c_str());
        return false;
    }
    out.resize(e->size);
    return true;
}

}  // namespace vornicle::workbook
