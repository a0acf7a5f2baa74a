#include "workbook/xlsx_zip.h"

#include "base/ascii.h"
#include "base/platform.h"
#include "base/little_endian.h"
#include "workbook/workbook_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

namespace vornicle::workbook {

// Where the package's bytes are: in memory, or in an open file read by offset.
struct ZipSource {
    std::string memory;
    base::File file;
    bool inFile = false;
    uint64_t size = 0;
};

// The part being read: its packed bytes come from the source, a deflated
// part is inflated here.
struct PartStream {
    static constexpr unsigned kInputChunk = 256 * 1024;

    bool deflated = false;
    uint64_t dataStart = 0;  // of the packed bytes in the source
    uint64_t packedSize = 0;
    uint64_t packedRead = 0;
    uint64_t declaredSize = 0;
    uint32_t declaredCrc = 0;
    uint64_t produced = 0;
    uint32_t crc = 0;  // of a stored part; ISA-L keeps a deflated part's
    std::vector<uint8_t> input;
    inflate_state inflate;
};

namespace {

using base::ReadU16Le;
using base::ReadU32Le;

uint64_t ReadU64Le(const char* at) { return ReadU32Le(at) | uint64_t(ReadU32Le(at + 4)) << 32; }

constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kFull32 = 0xFFFFFFFF;
constexpr uint16_t kFull16 = 0xFFFF;
constexpr size_t kEndSize = 22;
constexpr size_t kMaxComment = 0xFFFF;
// A directory of kMaxEntries parts with long names stays far below this.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(128) << 20;

const char kIncomplete[] = "不是完整的zip压缩包";
const char kBadDirectory[] = "zip目录错误";

// The ZIP64 extra field of a header, if any: the 64-bit values of the fields
// whose 32-bit form is full, in the order size, packed size, offset.
// Returns false when a needed value is missing.
bool applyZip64Extra(const char* extra, size_t extraLen, uint64_t* fields[], const bool needed[], int count)
{
    bool found = false;
    for (size_t at = 0; at + 4 <= extraLen;) {
        const uint16_t id = ReadU16Le(extra + at);
        const uint16_t len = ReadU16Le(extra + at + 2);
        if (at + 4 + len > extraLen)
            break;
        if (id == kZip64ExtraId && !found) {
            found = true;
            size_t p = at + 4;
            for (int i = 0; i < count; ++i) {
                if (!needed[i])
                    continue;
                if (p + 8 > at + 4 + len)
                    return false;
                *fields[i] = ReadU64Le(extra + p);
                p += 8;
            }
        }
        at += 4 + len;
    }
    if (!found)
        for (int i = 0; i < count; ++i)
            if (needed[i])
                return false;
    return true;
}

// "4GB", "64MB", "1500KB": a limit in the largest unit it fills whole.
std::string limitText(uint64_t bytes)
{
    if (bytes >= (uint64_t(1) << 30) && bytes % (uint64_t(1) << 30) == 0)
        return std::to_string(bytes >> 30) + "GB";
    if (bytes >= (uint64_t(1) << 20) && bytes % (uint64_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + "MB";
    return std::to_string(bytes) + "字节";
}

}  // namespace

XlsxZip::XlsxZip() = default;

XlsxZip::~XlsxZip() { closePart(); }

std::string XlsxZip::normalise(std::string name)
{
    for (char& c : name)
        c = c == '\\' ? '/' : base::AsciiLower(c);
    size_t start = 0;
    while (start < name.size() && name[start] == '/')
        ++start;
    return name.substr(start);
}

bool XlsxZip::openFile(base::File&& file, uint64_t size, ReadError& error)
{
    source_ = std::make_unique<ZipSource>();
    source_->file = std::move(file);
    source_->inFile = true;
    source_->size = size;
    return listEntries(error);
}

bool XlsxZip::openMemory(std::string data, ReadError& error)
{
    source_ = std::make_unique<ZipSource>();
    source_->size = data.size();
    source_->memory = std::move(data);
    return listEntries(error);
}

bool XlsxZip::readRaw(uint64_t offset, char* buf, size_t n, ReadError& error) const
{
    const ZipSource& s = *source_;
    if (offset > s.size || n > s.size - offset) {
        error = ReadError::damaged(kIncomplete);
        return false;
    }
    if (!s.inFile) {
        std::memcpy(buf, s.memory.data() + offset, n);
        return true;
    }
    while (n > 0) {
        size_t got = 0;
        if (const int e = base::ReadAt(s.file, offset, buf, n, got)) {
            error = ReadError::system(e);
            return false;
        }
        if (got == 0) {  // the file shrank while it was read
            error = ReadError::damaged(kIncomplete);
            return false;
        }
        offset += got;
        buf += got;
        n -= got;
    }
    return true;
}

bool XlsxZip::listEntries(ReadError& error)
{
    // The end record: the last signature whose comment fits in the file.
    const uint64_t fileSize = source_->size;
    const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndSize + kMaxComment);
    std::string tail(tailSize, '\0');
    if (!readRaw(fileSize - tailSize, tail.data(), tail.size(), error))
        return false;
    size_t endAt = std::string::npos;
    for (size_t i = tail.size() >= kEndSize ? tail.size() - kEndSize + 1 : 0; i-- > 0;) {
        if (ReadU32Le(tail.data() + i) == kEndSig && i + kEndSize + ReadU16Le(tail.data() + i + 20) <= tail.size()) {
            endAt = i;
            break;
        }
    }
    if (endAt == std::string::npos) {
        error = ReadError::damaged(kIncomplete);
        return false;
    }
    const char* end = tail.data() + endAt;
    const uint64_t endPos = fileSize - tailSize + endAt;
    uint64_t count = ReadU16Le(end + 10);
    uint64_t dirSize = ReadU32Le(end + 12);
    uint64_t dirOffset = ReadU32Le(end + 16);
    const bool multiDisk = ReadU16Le(end + 4) != 0 || ReadU16Le(end + 6) != 0 || ReadU16Le(end + 8) != count;

    // A ZIP64 end record, found through its locator just before the end record.
    bool zip64 = false;
    if (endPos >= 20) {
        char locator[20];
        if (!readRaw(endPos - 20, locator, sizeof locator, error))
            return false;
        if (ReadU32Le(locator) == kEnd64LocatorSig) {
            char end64[56];
            if (!readRaw(ReadU64Le(locator + 8), end64, sizeof end64, error))
                return false;
            if (ReadU32Le(end64) != kEnd64Sig) {
                error = ReadError::damaged(kBadDirectory);
                return false;
            }
            zip64 = true;
            count = ReadU64Le(end64 + 32);
            dirSize = ReadU64Le(end64 + 40);
            dirOffset = ReadU64Le(end64 + 48);
        }
    }
    if (!zip64 && multiDisk) {
        error = ReadError::damaged(kBadDirectory);
        return false;
    }
    if (count > kMaxEntries) {
        error = ReadError::tooLarge("压缩包内的文件超过" + std::to_string(kMaxEntries) + "个");
        return false;
    }
    if (dirSize > endPos) {
        error = ReadError::damaged(kIncomplete);
        return false;
    }
    if (dirSize > kMaxDirectoryBytes) {
        error = ReadError::tooLarge("zip目录超过" + limitText(kMaxDirectoryBytes));
        return false;
    }
    // Bytes put before the package (a self-extracting stub) move every offset.
    if (!zip64 && endPos - dirSize > dirOffset)
        shift_ = endPos - dirSize - dirOffset;
    std::string dir(dirSize, '\0');
    if (!readRaw(shift_ + dirOffset, dir.data(), dir.size(), error))
        return false;
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i)
        if (!addEntry(dir, at, error))
            return false;
    if (entries_.empty()) {
        error = ReadError::damaged("zip压缩包是空的");
        return false;
    }
    return true;
}

bool XlsxZip::addEntry(const std::string& dir, uint64_t& at, ReadError& error)
{
    if (at + 46 > dir.size() || ReadU32Le(dir.data() + at) != kCentralSig) {
        error = ReadError::damaged(kBadDirectory);
        return false;
    }
    const char* h = dir.data() + at;
    const uint16_t nameLen = ReadU16Le(h + 28);
    const uint16_t extraLen = ReadU16Le(h + 30);
    const uint16_t commentLen = ReadU16Le(h + 32);
    if (at + 46 + nameLen + extraLen + commentLen > dir.size()) {
        error = ReadError::damaged(kBadDirectory);
        return false;
    }
    Entry e;
    e.flags = ReadU16Le(h + 8);
    e.method = ReadU16Le(h + 10);
    e.crc = ReadU32Le(h + 16);
    e.compressed = ReadU32Le(h + 20);
    e.uncompressed = ReadU32Le(h + 24);
    e.localHeader = ReadU32Le(h + 42);
    uint64_t disk = ReadU16Le(h + 34);
    e.name.assign(h + 46, nameLen);
    uint64_t* fields[] = {&e.uncompressed, &e.compressed, &e.localHeader, &disk};
    const bool needed[] = {e.uncompressed == kFull32, e.compressed == kFull32, e.localHeader == kFull32,
                           disk == kFull16};
    if (!applyZip64Extra(h + 46 + nameLen, extraLen, fields, needed, 4) || disk != 0) {
        error = ReadError::damaged(kBadDirectory);
        return false;
    }
    at += 46u + nameLen + extraLen + commentLen;
    std::string key = normalise(e.name);
    if (entries_.count(key)) {
        // Readers differ on which of two equal names counts: neither is read.
        error = ReadError::damaged("zip压缩包中有重名的部分：" + key);
        return false;
    }
    entries_.emplace(std::move(key), std::move(e));
    return true;
}

bool XlsxZip::has(const std::string& partName) const { return entries_.count(partName) != 0; }

uint64_t XlsxZip::size(const std::string& partName) const
{
    auto it = entries_.find(partName);
    return it == entries_.end() ? 0 : it->second.uncompressed;
}

bool XlsxZip::openPart(const std::string& partName, uint64_t sizeLimit, ReadError& error)
{
    closePart();
    auto it = entries_.find(partName);
    if (it == entries_.end()) {
        error = ReadError::damaged("缺少" + partName);
        return false;
    }
    const Entry& e = it->second;
    if (e.flags & 1) {
        error = ReadError::of(ReadErrorKind::Encrypted);
        return false;
    }
    // The unpacked size the directory declares bounds what unpacking gives
    // (more is cut off and fails the checksum), so both checks hold before
    // any byte is inflated.
    if (e.uncompressed > sizeLimit) {
        error = ReadError::tooLarge(partName + "解压后有" + std::to_string(e.uncompressed) + "字节，超过" +
                                    limitText(sizeLimit) + "的上限");
        return false;
    }
    if (e.uncompressed > kInflateCheckBytes && e.uncompressed / kMaxInflateRatio > e.compressed) {
        error = ReadError::tooLarge(partName + "从" + std::to_string(e.compressed) + "字节解压为" +
                                    std::to_string(e.uncompressed) + "字节，压缩比异常（疑似压缩炸弹）");
        return false;
    }
    if (e.method != 0 && e.method != Z_DEFLATED) {
        error = ReadError::damaged("无法解压" + partName);
        return false;
    }

    // The local header: its name and, unless a data descriptor follows the
    // data, its method, sizes and CRC-32 agree with the directory.
    char local[30];
    if (e.localHeader > UINT64_MAX - shift_ || !readRaw(shift_ + e.localHeader, local, sizeof local, error))
        return false;
    const uint16_t nameLen = ReadU16Le(local + 26);
    const uint16_t extraLen = ReadU16Le(local + 28);
    std::string nameAndExtra(size_t(nameLen) + extraLen, '\0');
    if (!readRaw(shift_ + e.localHeader + 30, nameAndExtra.data(), nameAndExtra.size(), error))
        return false;
    uint64_t localUncompressed = ReadU32Le(local + 22);
    uint64_t localCompressed = ReadU32Le(local + 18);
    uint64_t* fields[] = {&localUncompressed, &localCompressed};
    const bool needed[] = {localUncompressed == kFull32, localCompressed == kFull32};
    const bool sizesKnown = applyZip64Extra(nameAndExtra.data() + nameLen, extraLen, fields, needed, 2);
    const bool described = (ReadU16Le(local + 6) & 8) != 0;
    if (ReadU32Le(local) != kLocalSig || nameAndExtra.compare(0, nameLen, e.name) != 0 ||
        ReadU16Le(local + 8) != e.method ||
        (!described && sizesKnown &&
         (localUncompressed != e.uncompressed || localCompressed != e.compressed || ReadU32Le(local + 14) != e.crc))) {
        error = ReadError::damaged("zip文件头与目录不符：" + partName);
        return false;
    }
    const uint64_t dataStart = shift_ + e.localHeader + 30 + nameLen + extraLen;
    if (dataStart > source_->size || e.compressed > source_->size - dataStart) {
        error = ReadError::damaged(kIncomplete);
        return false;
    }

    part_ = std::make_unique<PartStream>();
    part_->deflated = e.method == Z_DEFLATED;
    part_->dataStart = dataStart;
    part_->packedSize = e.compressed;
    part_->declaredSize = e.uncompressed;
    part_->declaredCrc = e.crc;
    if (part_->deflated) {
        part_->input.resize(PartStream::kInputChunk);
        isal_inflate_init(&part_->inflate);
        part_->inflate.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, CRC-32 of the output kept
    }
    return true;
}

long XlsxZip::read(char* buf, unsigned n, ReadError& error)
{
    if (!part_ || n == 0)
        return 0;
    return part_->deflated ? readDeflated(buf, n, error) : readStored(buf, n, error);
}

long XlsxZip::readStored(char* buf, unsigned n, ReadError& error)
{
    PartStream& p = *part_;
    const uint64_t left = p.declaredSize - p.produced;
    // One byte past the declared size is asked for, so that a part holding
    // more is caught rather than cut silently.
    const uint64_t want = std::min<uint64_t>({n, left == 0 ? 1 : left, p.packedSize - p.packedRead});
    if (want == 0)
        return finishPart(error);
    if (!readRaw(p.dataStart + p.packedRead, buf, want, error)) {
        closePart();
        return -1;
    }
    p.packedRead += want;
    if (left == 0)
        return failPart(error, "校验和不符");
    p.produced += want;
    p.crc = static_cast<uint32_t>(crc32(p.crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(want)));
    return static_cast<long>(want);
}

long XlsxZip::readDeflated(char* buf, unsigned n, ReadError& error)
{
    PartStream& p = *part_;
    inflate_state& s = p.inflate;
    uint8_t spill[64];
    for (;;) {
        if (s.block_state == ISAL_BLOCK_FINISH)
            return finishPart(error);
        if (s.avail_in == 0 && p.packedRead < p.packedSize) {
            const uint64_t got = std::min<uint64_t>(p.input.size(), p.packedSize - p.packedRead);
            if (!readRaw(p.dataStart + p.packedRead, reinterpret_cast<char*>(p.input.data()), got, error)) {
                closePart();
                return -1;
            }
            p.packedRead += got;
            s.next_in = p.input.data();
            s.avail_in = static_cast<uint32_t>(got);
        }
        // Output stops at the declared size; past it a small spill buffer
        // tells whether the stream holds more.
        const uint64_t left = p.declaredSize - p.produced;
        uint8_t* out = left == 0 ? spill : reinterpret_cast<uint8_t*>(buf);
        const uint32_t room = left == 0 ? sizeof spill : static_cast<uint32_t>(std::min<uint64_t>(n, left));
        s.next_out = out;
        s.avail_out = room;
        const uint32_t inBefore = s.avail_in;
        if (isal_inflate(&s) < 0)
            return failPart(error, "压缩数据错误");
        // ISA-L counts its output in 32 bits and refuses back references
        // once the count passes 2^31; the count only has to cover the
        // 32 KB window, so it is kept small (p.produced has the real one).
        if (s.total_out > (uint32_t(1) << 30))
            s.total_out = (s.total_out & 0xFFFFu) + 0x10000u;
        const uint32_t made = room - s.avail_out;
        if (left == 0 && made != 0)
            return failPart(error, "校验和不符");
        if (made != 0) {
            p.produced += made;
            return static_cast<long>(made);
        }
        if (s.block_state != ISAL_BLOCK_FINISH && s.avail_in == inBefore) {
            // No progress: the raw bytes ran out before the deflate stream ended.
            return failPart(error, "压缩数据错误");
        }
    }
}

long XlsxZip::finishPart(ReadError& error)
{
    const PartStream& p = *part_;
    const uint32_t crc = p.deflated ? p.inflate.crc : p.crc;
    if (p.produced != p.declaredSize || crc != p.declaredCrc)
        return failPart(error, "校验和不符");
    closePart();
    return 0;
}

long XlsxZip::failPart(ReadError& error, const char* what)
{
    closePart();
    error = ReadError::damaged(what);
    return -1;
}

void XlsxZip::closePart() { part_.reset(); }

}  // namespace vornicle::workbook
