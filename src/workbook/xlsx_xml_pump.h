#pragma once
// The XML pump of the xlsx reader: streams one part of the package through
// the XML scanner (xlsx_xml_scanner.h; expat for a part in another encoding
// than UTF-8) into a handler, a chunk at a time. In the threaded mode (the
// worksheet) a second thread inflates the next chunks while this one parses
// (four buffers of kChunk bytes circulate between the two). Every part is
// refused past kMaxDepth nested elements and when it declares a DOCTYPE.
#include "workbook/read_error.h"
#include "workbook/xlsx_xml_scanner.h"
#include "workbook/xlsx_zip.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <expat.h>

namespace vornicle::workbook::xlsx {

constexpr int kMaxDepth = 128;
constexpr unsigned kChunk = 256 * 1024;

inline std::string doctypeRefused() { return "XML中含有不允许的文档类型声明（DOCTYPE）"; }

// The name of an element or attribute without its namespace prefix.
inline const char* localName(const char* name)
{
    const char* local = name;
    for (const char* p = name; *p; ++p)  // names are short: no library call
        if (*p == ':')
            local = p + 1;
    return local;
}

inline bool is(const char* name, const char* local) { return std::strcmp(localName(name), local) == 0; }

// The value of the attribute named `local` (any prefix), or null.
inline const char* attr(const char** attrs, const char* local)
{
    for (int i = 0; attrs[i]; i += 2)
        if (std::strcmp(localName(attrs[i]), local) == 0)
            return attrs[i + 1];
    return nullptr;
}

// One handler object per part.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(const char* name, const char** attrs) = 0;
    virtual void end(const char* name) = 0;
    virtual void text(const char*, int) {}

    void fail(ReadError e)
    {
        if (!error)
            error = std::move(e);
        if (parser)
            XML_StopParser(parser, XML_FALSE);
    }

    // Counts an element opened; past kMaxDepth nested elements, false (the
    // handler has failed).
    bool enter()
    {
        if (++depth <= kMaxDepth)
            return true;
        fail(ReadError::damaged("XML嵌套层数过多"));
        return false;
    }

    XML_Parser parser = nullptr;  // when expat reads the part
    ReadError error;
    int depth = 0;
};

// A new expat parser that drives h (h.parser is set to it; the caller frees
// it), or null when there is no memory for one.
XML_Parser newExpatParser(XmlHandler& h);

// Streams one part of the package into a handler. In the threaded mode (the
// worksheet) a second thread inflates the next chunks while this one parses.
class XmlPart {
public:
    XmlPart() = default;
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;
    ~XmlPart()
    {
        if (producer_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            cv_.notify_all();
            producer_.join();
        }
        if (parser_)
            XML_ParserFree(parser_);
    }

    bool begin(XlsxZip& zip, const std::string& part, uint64_t limit, XmlHandler& h, ReadError& error,
               const std::atomic<bool>* cancel, bool threaded = false)
    {
        zip_ = &zip;
        cancel_ = cancel;
        part_ = part;
        handler_ = &h;
        total_ = zip.size(part);
        if (!zip.openPart(part, limit, error))
            return false;
        scanner_ = std::make_unique<XmlScanner>(h);
        if (threaded) {
            for (int i = 0; i < kBuffers; ++i)
                free_.emplace_back(kChunk);
            producer_ = std::thread([this] { produce(); });
        }
        return true;
    }

    // Feeds one chunk; `done` becomes true after the last one.
    bool pump(bool& done, ReadError& error)
    {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
            error = ReadError::of(ReadErrorKind::Cancelled);
            return false;
        }
        Chunk chunk;
        if (producer_.joinable()) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return !full_.empty(); });
            chunk = std::move(full_.front());
            full_.pop_front();
        } else {
            chunk.data.resize(kChunk);
            chunk.n = zip_->read(chunk.data.data(), kChunk, chunk.error);
        }
        if (chunk.n < 0) {
            error = chunk.error;
            return false;
        }
        consumed_ += static_cast<uint64_t>(chunk.n);
        done = chunk.n == 0;
        bool ok = false;
        if (parser_) {
            ok = XML_Parse(parser_, chunk.data.data(), static_cast<int>(chunk.n), done ? XML_TRUE : XML_FALSE) ==
                 XML_STATUS_OK;
        } else {
            const XmlScanner::Status st = scanner_->feed(chunk.data.data(), static_cast<size_t>(chunk.n), done);
            ok = st == XmlScanner::Status::Ok;
            if (st == XmlScanner::Status::Foreign) {
                // Another encoding: expat reads the part from its start.
                if (!startExpat(error))
                    return false;
                std::string bytes = std::move(scanner_->foreignBytes());
                ok = XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), done ? XML_TRUE : XML_FALSE) ==
                     XML_STATUS_OK;
            }
        }
        if (producer_.joinable() && !done) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                free_.push_back(std::move(chunk.data));
            }
            cv_.notify_all();
        }
        if (!ok) {
            if (handler_->error)
                error = handler_->error;
            else
                error = ReadError::damaged(
                    part_ + "的XML格式错误（第" +
                    std::to_string(parser_ ? uint64_t(XML_GetCurrentLineNumber(parser_)) : scanner_->errorLine()) +
                    "行）");
            return false;
        }
        if (handler_->error) {
            error = handler_->error;
            return false;
        }
        return true;
    }

    bool runToEnd(ReadError& error)
    {
        bool done = false;
        while (!done)
            if (!pump(done, error))
                return false;
        return true;
    }

    double progress() const { return total_ ? std::min(1.0, double(consumed_) / double(total_)) : 0.0; }

private:
    struct Chunk {
        std::vector<char> data;
        long n = 0;
        ReadError error;
    };
    static constexpr int kBuffers = 4;

    bool startExpat(ReadError& error)
    {
        parser_ = newExpatParser(*handler_);
        if (!parser_) {
            error = ReadError::system(ENOMEM);
            return false;
        }
        return true;
    }

    void produce()
    {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !free_.empty(); });
                if (stop_)
                    return;
                chunk.data = std::move(free_.back());
                free_.pop_back();
            }
            chunk.n = zip_->read(chunk.data.data(), kChunk, chunk.error);
            const bool last = chunk.n <= 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                full_.push_back(std::move(chunk));
            }
            cv_.notify_all();
            if (last)
                return;
        }
    }

    XlsxZip* zip_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    std::string part_;
    XmlHandler* handler_ = nullptr;
    std::unique_ptr<XmlScanner> scanner_;
    XML_Parser parser_ = nullptr;  // only for a part in another encoding
    uint64_t total_ = 0;
    uint64_t consumed_ = 0;

    std::thread producer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Chunk> full_;
    std::vector<std::vector<char>> free_;
    bool stop_ = false;
};

// Parses a whole part (not threaded).
bool parseWholePart(XlsxZip& zip, const std::string& part, uint64_t limit, XmlHandler& h, ReadError& error,
                    const std::atomic<bool>* cancel);

}  // namespace vornicle::workbook::xlsx
