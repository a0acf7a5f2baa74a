/*
 * Builds a version-3 compound file with one stream entirely in memory and writes it in one pass.
 * The stream is padded to the mini-stream cutoff and to whole sectors, and it is placed from
 * sector 0. After it come one directory sector, the FAT sectors and any DIFAT sectors; their
 * counts are found together because the FAT must also map its own sectors and the DIFAT ones. The
 * header, the stream and a tail of directory, FAT and DIFAT bytes are then written in that order,
 * and a failed open, write or close becomes a WriteError carrying errno.
 */
#include "workbook/cfb_writer.h"

#include "base/little_endian.h"
#include "base/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vornicle::workbook {

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kEntriesPerFatSector = kSectorSize / 4;   // 128
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kEntriesPerDifatSector = kEntriesPerFatSector - 1;  // the last one links on
constexpr uint32_t kMiniStreamCutoff = 4096;

constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
// Same bit pattern as a free sector; in a directory entry it marks a missing sibling or child.
constexpr uint32_t kNoStream = 0xFFFFFFFF;

// One 128-byte directory entry.
std::string directoryEntry(std::string_view name, uint8_t type, uint32_t child, uint32_t start, uint32_t size)
{
    std::string e(128, '\0');
    // Type 0 leaves the name, type and colour zeroed for an unused entry; the link and position
    // fields are still written.
    if (type != 0) {
        // Each name byte is widened to one UTF-16 code unit, so only ASCII names come out right;
        // the length counts the terminating zero, so "Root Entry" gives 22.
        for (size_t i = 0; i < name.size(); ++i)
            base::PutU16Le(e, 2 * i, static_cast<unsigned char>(name[i]));
        base::PutU16Le(e, 64, static_cast<uint16_t>(2 * (name.size() + 1)));
        e[66] = static_cast<char>(type);
        e[67] = 1;  // black
    }
    base::PutU32Le(e, 68, kNoStream);  // left sibling
    base::PutU32Le(e, 72, kNoStream);  // right sibling
    base::PutU32Le(e, 76, child);
    base::PutU32Le(e, 116, start);
    base::PutU32Le(e, 120, size);
    return e;
}

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

}  // namespace

WriteError writeCompoundFile(const std::string& path, std::string_view streamName, std::string stream)
{
    // The stream name is the caller's constant; a wrong one is a fault of the program.
    if (streamName.empty() || streamName.size() > 31)
        return WriteError::fromErrno(WriteErrorKind::CannotCreate, EINVAL);
    // Sizes are 32-bit in a version-3 file; keep well inside that.
    if (stream.size() > 0x7FFFFFFFu - (size_t(1) << 24))
        return WriteError::fromErrno(WriteErrorKind::CannotWrite, EFBIG);

    // Padding to 4096 bytes makes the size reach the cutoff, so a reader takes the stream from
    // regular sectors and no mini stream or mini FAT is needed; the directory records the padded
    // size.
    if (stream.size() < kMiniStreamCutoff)
        stream.resize(kMiniStreamCutoff, '\0');
    const auto streamSize = static_cast<uint32_t>(stream.size());
    // A 5000-byte stream needs 10 sectors and is padded to 5120, while its recorded size stays
    // 5000.
    const uint32_t streamSectors = (streamSize + kSectorSize - 1) / kSectorSize;
    stream.resize(size_t(streamSectors) * kSectorSize, '\0');

    // Sector layout: stream, one directory sector, FAT sectors, DIFAT sectors.
    uint32_t fatSectors = 0;
    uint32_t difatSectors = 0;
    // The counts are recomputed until they stop changing: 254 stream sectors give 255 in all and 2
    // FAT sectors, then 257 and 3, then 258 and still 3.
    for (;;) {
        const uint32_t total = streamSectors + 1 + fatSectors + difatSectors;
        const uint32_t needFat = (total + kEntriesPerFatSector - 1) / kEntriesPerFatSector;
        // The header lists the first 109 FAT sectors; each DIFAT sector lists 127 more.
        const uint32_t needDifat = needFat > kHeaderDifatEntries
                                       ? (needFat - kHeaderDifatEntries + kEntriesPerDifatSector - 1) /
                                             kEntriesPerDifatSector
                                       : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    const uint32_t directorySector = streamSectors;
    const uint32_t firstFat = directorySector + 1;
    const uint32_t firstDifat = firstFat + fatSectors;

    // FAT.
    std::vector<uint32_t> fat(size_t(fatSectors) * kEntriesPerFatSector, kFreeSect);
    // The stream occupies consecutive sectors, each pointing at the next.
    for (uint32_t s = 0; s < streamSectors; ++s)
        fat[s] = (s + 1 < streamSectors) ? s + 1 : kEndOfChain;
    fat[directorySector] = kEndOfChain;
    for (uint32_t s = 0; s < fatSectors; ++s)
        fat[firstFat + s] = kFatSect;
    for (uint32_t s = 0; s < difatSectors; ++s)
        fat[firstDifat + s] = kDifSect;

    // Header.
    std::string header(kSectorSize, '\0');
    static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, sizeof signature);
    base::PutU16Le(header, 24, 0x003E);  // minor version
    base::PutU16Le(header, 26, 0x0003);  // major version: 512-byte sectors
    base::PutU16Le(header, 28, 0xFFFE);  // little-endian
    base::PutU16Le(header, 30, 9);       // sector shift
    base::PutU16Le(header, 32, 6);       // mini sector shift
    base::PutU32Le(header, 40, 0);       // directory sectors (must be 0 in version 3)
    base::PutU32Le(header, 44, fatSectors);
    base::PutU32Le(header, 48, directorySector);
    base::PutU32Le(header, 56, kMiniStreamCutoff);
    base::PutU32Le(header, 60, kEndOfChain);  // no mini FAT
    base::PutU32Le(header, 64, 0);
    // A DIFAT chain exists only when the FAT outgrows the header's 109 slots.
    base::PutU32Le(header, 68, difatSectors ? firstDifat : kEndOfChain);
    base::PutU32Le(header, 72, difatSectors);
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        base::PutU32Le(header, 76 + 4 * size_t(i), i < fatSectors ? firstFat + i : kFreeSect);

    // Directory: root storage with the stream as its only child, two unused entries.
    std::string directory = directoryEntry("Root Entry", 5, 1, kEndOfChain, 0);
    directory += directoryEntry(streamName, 2, kNoStream, 0, streamSize);
    // Four 128-byte entries fill exactly the one 512-byte directory sector that the layout
    // reserves.
    directory += directoryEntry({}, 0, kNoStream, 0, 0);
    directory += directoryEntry({}, 0, kNoStream, 0, 0);

    // The tail follows the stream in the order of the layout: directory, then FAT, then DIFAT
    // sectors.
    std::string tail = directory;
    tail.reserve(size_t(1 + fatSectors + difatSectors) * kSectorSize);
    {
        std::string fatBytes(fat.size() * 4, '\0');
        for (size_t i = 0; i < fat.size(); ++i)
            base::PutU32Le(fatBytes, 4 * i, fat[i]);
        tail += fatBytes;
    }
    for (uint32_t d = 0; d < difatSectors; ++d) {
        std::string sector(kSectorSize, '\0');
        for (uint32_t i = 0; i < kEntriesPerDifatSector; ++i) {
            // DIFAT sector d continues the header's list at FAT sector 109 + 127 × d, and its last
            // slot links to the next DIFAT sector or ends the chain.
            const uint32_t fatIndex = kHeaderDifatEntries + d * kEntriesPerDifatSector + i;
            base::PutU32Le(sector, 4 * size_t(i), fatIndex < fatSectors ? firstFat + fatIndex : kFreeSect);
        }
        base::PutU32Le(sector, 4 * size_t(kEntriesPerDifatSector),
                       d + 1 < difatSectors ? firstDifat + d + 1 : kEndOfChain);
        tail += sector;
    }

    std::unique_ptr<std::FILE, FileCloser> file(base::OpenStream(path, "wb"));
    if (!file)
        return WriteError::fromErrno(WriteErrorKind::CannotCreate, errno);
    bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size() &&
              std::fwrite(stream.data(), 1, stream.size(), file.get()) == stream.size() &&
              std::fwrite(tail.data(), 1, tail.size(), file.get()) == tail.size();
    // errno is captured before fclose can overwrite it.
    int failure = ok ? 0 : errno;
    // release hands the handle to fclose so the deleter does not close it again; a close failure
    // counts only when the writes succeeded, since buffered data may fail to reach the file at
    // this point.
    if (std::fclose(file.release()) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok)
        return WriteError::fromErrno(WriteErrorKind::CannotWrite, failure != 0 ? failure : EIO);
    return {};
}

}  // namespace vornicle::workbook
