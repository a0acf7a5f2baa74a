#include "workbook/xlsx_zip.h"

#include "base/ascii.h"
#include "workbook/workbook_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <unzip.h>
#include <zlib.h>

namespace vornicle::workbook {

struct ZipMemFile {
    std::string data;
    uint64_t pos = 0;
};

// The part being read: its raw bytes come from minizip, a deflated part is
// inflated here.
struct PartStream {
    static constexpr unsigned kInputChunk = 256 * 1024;

    bool deflated = false;
    uint64_t declaredSize = 0;
    uint32_t declaredCrc = 0;
    uint64_t produced = 0;
    uint32_t crc = 0;  // of a stored part; ISA-L keeps a deflated part's
    bool inputDone = false;
    std::vector<uint8_t> input;
    inflate_state inflate;
};

namespace {

constexpr size_t kMaxEntries = 100000;
constexpr unsigned kMaxNameLength = 4096;

voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* f = static_cast<ZipMemFile*>(stream);
    if (f->pos >= f->data.size())
        return 0;
    const uint64_t n = std::min<uint64_t>(size, f->data.size() - f->pos);
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream) { return static_cast<ZipMemFile*>(stream)->pos; }

long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<ZipMemFile*>(stream);
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = f->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = f->data.size(); break;
    default: return -1;
    }
    if (offset > f->data.size() || base + offset > f->data.size())
        return -1;
    f->pos = base + offset;
    return 0;
}

int ZCALLBACK memClose(voidpf, voidpf) { return 0; }
int ZCALLBACK memError(voidpf, voidpf) { return 0; }

}  // namespace

XlsxZip::XlsxZip() = default;

XlsxZip::~XlsxZip()
{
    if (zip_) {
        closePart();
        unzClose(zip_);
    }
}

std::string XlsxZip::normalise(std::string name)
{
    for (char& c : name)
        c = c == '\\' ? '/' : base::AsciiLower(c);
    size_t start = 0;
    while (start < name.size() && name[start] == '/')
        ++start;
    return name.substr(start);
}

bool XlsxZip::openFile(const std::string& path, ReadError& error)
{
    zlib_filefunc64_def ff;
    fill_fopen64_filefunc(&ff);
    zip_ = unzOpen2_64(path.c_str(), &ff);
    if (!zip_) {
        error = ReadError::damaged("不是完整的zip压缩包");
        return false;
    }
    return listEntries(error);
}

bool XlsxZip::openMemory(std::string data, ReadError& error)
{
    mem_ = std::make_unique<ZipMemFile>();
    mem_->data = std::move(data);
    zlib_filefunc64_def ff{};
    ff.zopen64_file = memOpen;
    ff.zread_file = memRead;
    ff.zwrite_file = memWrite;
    ff.ztell64_file = memTell;
    ff.zseek64_file = memSeek;
    ff.zclose_file = memClose;
    ff.zerror_file = memError;
    ff.opaque = mem_.get();
    zip_ = unzOpen2_64("memory", &ff);
    if (!zip_) {
        error = ReadError::damaged("不是完整的zip压缩包");
        return false;
    }
    return listEntries(error);
}

bool XlsxZip::listEntries(ReadError& error)
{
    int rc = unzGoToFirstFile(zip_);
    while (rc == UNZ_OK) {
        if (entries_.size() >= kMaxEntries) {
            error = ReadError::tooLarge("压缩包内的文件超过" + std::to_string(kMaxEntries) + "个");
            return false;
        }
        unz_file_info64 info;
        char name[kMaxNameLength + 1];
        if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            error = ReadError::damaged("zip目录错误");
            return false;
        }
        name[kMaxNameLength] = 0;
        unz64_file_pos pos;
        if (unzGetFilePos64(zip_, &pos) != UNZ_OK) {
            error = ReadError::damaged("zip目录错误");
            return false;
        }
        Entry e;
        e.posInCentralDir = pos.pos_in_zip_directory;
        e.numFile = pos.num_of_file;
        e.compressed = info.compressed_size;
        e.uncompressed = info.uncompressed_size;
        e.crc = static_cast<uint32_t>(info.crc);
        e.encrypted = (info.flag & 1) != 0;
        entries_.emplace(normalise(name), e);  // the first of duplicate names wins
        rc = unzGoToNextFile(zip_);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        error = ReadError::damaged("zip目录错误");
        return false;
    }
    if (entries_.empty()) {
        error = ReadError::damaged("zip压缩包是空的");
        return false;
    }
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
    if (e.encrypted) {
        error = ReadError::of(ReadErrorKind::Encrypted);
        return false;
    }
    // The unpacked size the directory declares bounds what unpacking gives
    // (more is cut off and fails the checksum), so both checks hold before
    // any byte is inflated.
    if (e.uncompressed > sizeLimit) {
        error = ReadError::tooLarge(partName + "解压后有" + std::to_string(e.uncompressed) + "字节，超过" +
                                    std::to_string(sizeLimit >> 20) + "MB");
        return false;
    }
    if (e.uncompressed > kInflateCheckBytes && e.uncompressed / kMaxInflateRatio > e.compressed) {
        error = ReadError::tooLarge(partName + "从" + std::to_string(e.compressed) + "字节解压为" +
                                    std::to_string(e.uncompressed) + "字节，压缩比异常（疑似压缩炸弹）");
        return false;
    }
    unz64_file_pos pos{e.posInCentralDir, e.numFile};
    int method = 0;
    int level = 0;
    if (unzGoToFilePos64(zip_, &pos) != UNZ_OK || unzOpenCurrentFile2(zip_, &method, &level, 1) != UNZ_OK) {
        error = ReadError::damaged("无法解压" + partName);
        return false;
    }
    part_ = std::make_unique<PartStream>();
    if (method != 0 && method != Z_DEFLATED) {
        closePart();
        error = ReadError::damaged("无法解压" + partName);
        return false;
    }
    part_->deflated = method == Z_DEFLATED;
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
    const unsigned want = static_cast<unsigned>(std::min<uint64_t>(n, left == 0 ? 1 : left));
    const int got = unzReadCurrentFile(zip_, buf, want);
    if (got < 0)
        return failPart(error, "压缩数据错误");
    if (got == 0)
        return finishPart(error);
    if (left == 0)
        return failPart(error, "校验和不符");
    p.produced += static_cast<unsigned>(got);
    p.crc = static_cast<uint32_t>(crc32(p.crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(got)));
    return got;
}

long XlsxZip::readDeflated(char* buf, unsigned n, ReadError& error)
{
    PartStream& p = *part_;
    inflate_state& s = p.inflate;
    uint8_t spill[64];
    for (;;) {
        if (s.block_state == ISAL_BLOCK_FINISH)
            return finishPart(error);
        if (s.avail_in == 0 && !p.inputDone) {
            const int got = unzReadCurrentFile(zip_, p.input.data(), static_cast<unsigned>(p.input.size()));
            if (got < 0) {
                closePart();
                error = ReadError::damaged("压缩数据错误");
                return -1;
            }
            p.inputDone = got == 0;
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

void XlsxZip::closePart()
{
    if (part_) {
        part_.reset();
        unzCloseCurrentFile(zip_);
    }
}

}  // namespace vornicle::workbook
