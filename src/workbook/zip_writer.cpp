/*
 * Writes a zip package of deflated parts to a file, using ZIP64 fields only where a size, offset
 * or count reaches the limits set at construction. A part is added either whole, deflated into
 * memory first so that its local header carries the final sizes, or streamed through beginPart,
 * write and endPart. In the streamed case a placeholder header with a ZIP64 extra is written first
 * and rewritten once the CRC-32 and sizes are known. Each part's name, CRC-32, sizes and header
 * offset are kept in entries_, and finish turns them into the central directory and end records
 * and closes the file. The first error is kept in error_ and returned by every later call, so one
 * failed write stops the whole package.
 */
#include "workbook/zip_writer.h"

#include "base/little_endian.h"
#include "base/platform.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <limits>

namespace vornicle::workbook {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEnd = 0x06054b50;
constexpr uint32_t kZip64End = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kVersionDeflate = 20;  // 2.0: deflate
constexpr uint16_t kVersionZip64 = 45;    // 4.5: ZIP64
constexpr uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;

// Writes the low 32 bits first, then the high ones, which is the 64-bit little-endian form that
// ZIP64 fields use.
void appendU64(std::string& out, uint64_t v)
{
    base::AppendU32Le(out, static_cast<uint32_t>(v));
    base::AppendU32Le(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// ISA-L's streaming deflate at level 1, raw (no zlib or gzip wrapping).
class ZipWriter::Deflater {
public:
    // Both buffers are allocated once and reused by every part; start only resets the stream
    // state.
    Deflater() : levelBuffer_(new uint8_t[ISAL_DEF_LVL1_DEFAULT]), out_(new uint8_t[kOutputBlock]) {}

    // Must run before the first feed of each part; it clears the running CRC-32, input size and
    // packed count so they describe that part alone.
    void start()
    {
        isal_deflate_init(&stream_);
        stream_.level = 1;
        stream_.level_buf = levelBuffer_.get();
        stream_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        stream_.flush = NO_FLUSH;
        stream_.gzip_flag = IGZIP_DEFLATE;
        used_ = 0;
        crc_ = 0;
        size_ = 0;
        packed_ = 0;
    }

    // Deflates `data` (the end of the part when `last`), handing each full
    // output block, and at the end the rest, to `sink` (returns an errno).
    template <class Sink>
    int feed(std::string_view data, bool last, Sink&& sink)
    {
        // The CRC-32 and size are taken over the whole input up front, so every byte is counted
        // even though deflate consumes the input in pieces.
        crc_ = crc32_gzip_refl(crc_, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        size_ += data.size();
        const auto* in = reinterpret_cast<const uint8_t*>(data.data());
        size_t left = data.size();
        for (;;) {
            if (stream_.avail_in == 0) {
                // avail_in is 32 bits wide, so input longer than 0xFFFFFFFF bytes is handed over
                // in pieces of at most that size.
                const size_t piece = std::min<size_t>(left, std::numeric_limits<uint32_t>::max());
                stream_.next_in = const_cast<uint8_t*>(in);
                stream_.avail_in = static_cast<uint32_t>(piece);
                in += piece;
                left -= piece;
            }
            // end_of_stream is set only with the final piece of a call made with last; setting it
            // earlier would close the deflate stream while input remains.
            stream_.end_of_stream = (last && left == 0) ? 1 : 0;
            stream_.next_out = out_.get() + used_;
            stream_.avail_out = static_cast<uint32_t>(kOutputBlock - used_);
            if (isal_deflate(&stream_) != COMP_OK)
                return EIO;
            used_ = kOutputBlock - stream_.avail_out;
            const bool ended = stream_.internal_state.state == ZSTATE_END;
            // A block goes to the sink only when it is full or the stream has ended, so the sink
            // sees whole kOutputBlock blocks except the last; used_ carries a partly filled block
            // over to the next feed call.
            if (used_ == kOutputBlock || (ended && used_ > 0)) {
                packed_ += used_;
                if (const int e = sink(std::string_view(reinterpret_cast<const char*>(out_.get()), used_)))
                    return e;
                used_ = 0;
            }
            // At ZSTATE_END the final block was handed to the sink just above, so packed_ now
            // holds the part's full packed size.
            if (ended)
                return 0;
            // More input, or output still pending in the deflater, or the
            // end not reached yet: go on.
            if (stream_.avail_in == 0 && left == 0 && stream_.avail_out > 0 && !last)
                return 0;
        }
    }

    // These three values are complete only after a feed with last set has returned 0.
    uint32_t crc() const { return crc_; }
    uint64_t size() const { return size_; }
    uint64_t packed() const { return packed_; }

private:
    // Value-initialised, so the struct starts zeroed before isal_deflate_init sets it up.
    isal_zstream stream_{};
    std::unique_ptr<uint8_t[]> levelBuffer_;
    std::unique_ptr<uint8_t[]> out_;
    size_t used_ = 0;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    // Counts only the bytes handed to the sink, which is the packed size written into the headers.
    uint64_t packed_ = 0;
};

// Limits above kLimit32 or kLimit16 are lowered to them; a lower limit brings ZIP64 fields in
// sooner, so a limit32 of 1000 puts every part of 1000 bytes or more into ZIP64 form.
ZipWriter::ZipWriter(uint64_t limit32, uint64_t limit16)
    : limit32_(std::min(limit32, kLimit32)), limit16_(std::min(limit16, kLimit16)), deflater_(std::make_unique<Deflater>())
{
}

ZipWriter::~ZipWriter()
{
    // file_ is null once finish has run, so the destructor closes only a file that was never
    // finished.
    if (file_)
        std::fclose(file_);
}

int ZipWriter::fail(int error)
{
    // Only the first error is kept; an error value of 0, from a call that failed without setting
    // errno, becomes EIO so that a failure never reads as success.
    if (error_ == 0)
        error_ = error != 0 ? error : EIO;
    return error_;
}

int ZipWriter::open(const std::string& path)
{
    // errno is cleared so that a failure which leaves it untouched reaches fail as 0 and turns
    // into EIO rather than a stale code.
    errno = 0;
    file_ = base::OpenStream(path, "wb");
    if (!file_)
        return fail(errno);
    return 0;
}

int ZipWriter::put(std::string_view bytes)
{
    if (error_ != 0)
        return error_;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        return fail(errno);
    // offset_ counts every byte written so far; it becomes the recorded offset of the next local
    // header.
    offset_ += bytes.size();
    return 0;
}

int ZipWriter::deflate(std::string_view data, bool last)
{
    // Deflated output goes straight to the file through put, so a write error inside feed comes
    // back as put's errno.
    const int e = deflater_->feed(data, last, [this](std::string_view out) { return put(out); });
    return e != 0 ? fail(e) : 0;
}

// A local header; `zip64` adds the extra field with the 64-bit sizes (the
// 32-bit fields then say 0xFFFFFFFF when a size needs the 64 bits).
std::string ZipWriter::localHeader(std::string_view name, uint32_t crc, uint64_t packed, uint64_t size,
                                   bool zip64) const
{
    std::string h;
    base::AppendU32Le(h, kLocalHeader);
    base::AppendU16Le(h, zip64 ? kVersionZip64 : kVersionDeflate);
    base::AppendU16Le(h, 0);  // flags
    base::AppendU16Le(h, kMethodDeflate);
    base::AppendU16Le(h, 0);  // time 00:00
    base::AppendU16Le(h, kDosDate1980);
    base::AppendU32Le(h, crc);
    base::AppendU32Le(h, zip64 ? field32(packed) : static_cast<uint32_t>(packed));
    base::AppendU32Le(h, zip64 ? field32(size) : static_cast<uint32_t>(size));
    base::AppendU16Le(h, static_cast<uint16_t>(name.size()));
    base::AppendU16Le(h, zip64 ? 20 : 0);
    h += name;
    if (zip64) {
        base::AppendU16Le(h, kZip64Extra);
        base::AppendU16Le(h, 16);
        appendU64(h, size);
        appendU64(h, packed);
    }
    return h;
}

int ZipWriter::addPart(std::string_view name, std::string_view data)
{
    if (error_ != 0)
        return error_;
    std::string packed;  // the deflated data gathers here: its size goes first, in the header
    auto gather = [&packed](std::string_view out) {
        packed.append(out);
        return 0;
    };
    // The whole part is deflated before anything is written, so its CRC-32 and packed size are
    // known when its header goes out.
    deflater_->start();
    if (const int e = deflater_->feed(data, true, gather))
        return fail(e);
    Entry entry{std::string(name), deflater_->crc(), deflater_->packed(), deflater_->size(), offset_, false};
    if (entry.size >= kMax32 || entry.packed >= kMax32)
        return fail(EFBIG);  // a part held whole is always small
    // The ZIP64 extra is added only when a size reaches limit32_; otherwise the header is 30 bytes
    // plus the name.
    entry.zip64Header = entry.size >= limit32_ || entry.packed >= limit32_;
    if (const int w = put(localHeader(name, entry.crc, entry.packed, entry.size, entry.zip64Header)))
        return w;
    if (const int w = put(packed))
        return w;
    entries_.push_back(std::move(entry));
    return 0;
}

int ZipWriter::beginPart(std::string_view name)
{
    if (error_ != 0)
        return error_;
    // The entry is recorded before its header is written, so endPart finds it as entries_.back().
    // zip64 is forced on so that the placeholder has the same length as the header patched in
    // later, whatever the final sizes.
    entries_.push_back(Entry{std::string(name), 0, 0, 0, offset_, true});
    if (const int e = put(localHeader(name, 0, 0, 0, true)))
        return e;
    deflater_->start();
    // While inPart_ is set, finish refuses with EINVAL.
    inPart_ = true;
    return 0;
}

int ZipWriter::write(std::string_view data)
{
    if (error_ != 0)
        return error_;
    // An empty write is skipped, since a feed with no input and last unset has no work to do.
    return data.empty() ? 0 : deflate(data, false);
}

int ZipWriter::endPart()
{
    if (error_ != 0)
        return error_;
    // An empty feed with last set drains the deflater and ends the stream.
    if (const int e = deflate({}, true))
        return e;
    inPart_ = false;
    Entry& entry = entries_.back();
    entry.crc = deflater_->crc();
    entry.size = deflater_->size();
    entry.packed = deflater_->packed();
    // The sizes are known only now, so the header written by beginPart is rewritten in place.
    return patchHeader(entry);
}

int ZipWriter::patchHeader(const Entry& entry)
{
    const std::string header = localHeader(entry.name, entry.crc, entry.packed, entry.size, entry.zip64Header);
    errno = 0;
    // The stream buffer is flushed before seeking, so pending bytes land at the end of the file
    // and not over the header.
    if (std::fflush(file_) != 0)
        return fail(errno);
    // The header is written back whole at its offset; the part's header is
    // written before any large part, so a long offset suffices.
    if (entry.offset > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(file_, static_cast<long>(entry.offset), SEEK_SET) != 0)
        return fail(errno != 0 ? errno : EFBIG);
    // After the overwrite the position returns to the end so later writes append; offset_ stays
    // right because the rewritten header has the same length.
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() || std::fflush(file_) != 0 ||
        std::fseek(file_, 0, SEEK_END) != 0)
        return fail(errno);
    return 0;
}

int ZipWriter::finish()
{
    if (error_ != 0)
        return error_;
    // A part that was begun but not ended still has its placeholder header, so finishing now is
    // refused.
    if (inPart_)
        return fail(EINVAL);
    const uint64_t directoryAt = offset_;
    std::string dir;
    for (const Entry& e : entries_) {
        // For example, a part at offset 5 GiB with small sizes sets only bigOffset, so its extra
        // is 4 + 8 = 12 bytes and only the offset field says 0xFFFFFFFF.
        const bool bigSizes = e.size >= limit32_ || e.packed >= limit32_;
        const bool bigOffset = e.offset >= limit32_;
        std::string extra;
        if (bigSizes || bigOffset) {
            // The 64-bit values present are those whose 32-bit field says 0xFFFFFFFF.
            std::string values;
            if (bigSizes) {
                appendU64(values, e.size);
                appendU64(values, e.packed);
            }
            if (bigOffset)
                appendU64(values, e.offset);
            base::AppendU16Le(extra, kZip64Extra);
            base::AppendU16Le(extra, static_cast<uint16_t>(values.size()));
            extra += values;
        }
        // A streamed part keeps version 4.5 even when small, matching its local header, which
        // always carries the ZIP64 extra.
        const bool zip64 = e.zip64Header || !extra.empty();
        base::AppendU32Le(dir, kCentralHeader);
        base::AppendU16Le(dir, zip64 ? kVersionZip64 : kVersionDeflate);  // made by (MS-DOS)
        base::AppendU16Le(dir, zip64 ? kVersionZip64 : kVersionDeflate);  // needed
        base::AppendU16Le(dir, 0);
        base::AppendU16Le(dir, kMethodDeflate);
        base::AppendU16Le(dir, 0);
        base::AppendU16Le(dir, kDosDate1980);
        base::AppendU32Le(dir, e.crc);
        base::AppendU32Le(dir, bigSizes ? kMax32 : static_cast<uint32_t>(e.packed));
        base::AppendU32Le(dir, bigSizes ? kMax32 : static_cast<uint32_t>(e.size));
        base::AppendU16Le(dir, static_cast<uint16_t>(e.name.size()));
        base::AppendU16Le(dir, static_cast<uint16_t>(extra.size()));
        base::AppendU16Le(dir, 0);  // comment
        base::AppendU16Le(dir, 0);  // disk
        base::AppendU16Le(dir, 0);  // internal attributes
        base::AppendU32Le(dir, 0);  // external attributes
        base::AppendU32Le(dir, bigOffset ? kMax32 : static_cast<uint32_t>(e.offset));
        dir += e.name;
        dir += extra;
    }
    // Taken before the end records are appended to dir, so it covers only the directory entries.
    const uint64_t directorySize = dir.size();
    const uint64_t count = entries_.size();
    // A single overflowing value is enough to add the ZIP64 record and locator; the plain end
    // record still follows them.
    const bool zip64End = directoryAt >= limit32_ || directorySize >= limit32_ || count >= limit16_;
    if (zip64End) {
        // The ZIP64 record starts right after the directory, and the locator ends just before the
        // end record, where a reader looks 20 bytes back.
        const uint64_t recordAt = directoryAt + directorySize;
        base::AppendU32Le(dir, kZip64End);
        appendU64(dir, 44);  // the record's size after this field
        base::AppendU16Le(dir, kVersionZip64);
        base::AppendU16Le(dir, kVersionZip64);
        base::AppendU32Le(dir, 0);  // this disk
        base::AppendU32Le(dir, 0);  // the directory's disk
        appendU64(dir, count);
        appendU64(dir, count);
        appendU64(dir, directorySize);
        appendU64(dir, directoryAt);
        base::AppendU32Le(dir, kZip64Locator);
        base::AppendU32Le(dir, 0);
        appendU64(dir, recordAt);
        base::AppendU32Le(dir, 1);  // disks
    }
    base::AppendU32Le(dir, kEnd);
    base::AppendU16Le(dir, 0);
    base::AppendU16Le(dir, 0);
    // A count at or above limit16_ is written as 0xFFFF, which sends readers to the ZIP64 record.
    base::AppendU16Le(dir, count >= limit16_ ? kMax16 : static_cast<uint16_t>(count));
    base::AppendU16Le(dir, count >= limit16_ ? kMax16 : static_cast<uint16_t>(count));
    base::AppendU32Le(dir, field32(directorySize));
    base::AppendU32Le(dir, field32(directoryAt));
    base::AppendU16Le(dir, 0);  // comment
    // The directory and every end record go out in one write.
    if (const int e = put(dir))
        return e;
    std::FILE* f = file_;
    // file_ is cleared before fclose, so neither a failed close nor the destructor closes it a
    // second time.
    file_ = nullptr;
    errno = 0;
    if (std::fclose(f) != 0)
        return fail(errno);
    return 0;
}

}  // namespace vornicle::workbook
