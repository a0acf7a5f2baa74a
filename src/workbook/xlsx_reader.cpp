#include "workbook/xlsx_reader.h"

#include "workbook/cell_text.h"
#include "workbook/xlsx_zip.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include <expat.h>

namespace vornicle::workbook {

namespace {

// Limits against hostile packages.
constexpr uint64_t kMaxSheetBytes = uint64_t(4) << 30;        // uncompressed sheet XML
constexpr uint64_t kMaxSharedStringsXml = uint64_t(1) << 30;  // uncompressed sharedStrings.xml
constexpr uint64_t kMaxSmallPart = uint64_t(64) << 20;        // workbook, styles, relationships
constexpr uint64_t kMaxSharedStringBytes = uint64_t(256) << 20;
constexpr size_t kMaxSharedStrings = size_t(1) << 24;
constexpr size_t kMaxText = size_t(1) << 20;  // one cell's text
constexpr int kMaxDepth = 128;
constexpr int64_t kMaxRow = 1048576;
constexpr int64_t kMaxCol = 16384;
constexpr unsigned kChunk = 256 * 1024;

std::string longTextDetail() { return "单个单元格的文本超过1MB"; }

inline const char* localName(const char* name)
{
    if (name[0] && !name[1])
        return name;  // the one-letter names of cells and values
    const char* c = std::strrchr(name, ':');
    return c ? c + 1 : name;
}

bool is(const char* name, const char* local) { return std::strcmp(localName(name), local) == 0; }

const char* attr(const char** attrs, const char* local)
{
    for (int i = 0; attrs[i]; i += 2)
        if (std::strcmp(localName(attrs[i]), local) == 0)
            return attrs[i + 1];
    return nullptr;
}

bool endsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Part name of a relationship target, relative to the folder of its source part.
std::string resolveTarget(const std::string& sourcePart, std::string target)
{
    for (char& c : target)
        if (c == '\\')
            c = '/';
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        const size_t slash = sourcePart.rfind('/');
        path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> segs;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            if (!segs.empty())
                segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segs)
        out += (out.empty() ? "" : "/") + s;
    return XlsxZip::normalise(out);
}

std::string relsPartOf(const std::string& part)
{
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// ---------------------------------------------------------------------------
// expat plumbing: one handler object per part.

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
        XML_StopParser(parser, XML_FALSE);
    }

    XML_Parser parser = nullptr;
    ReadError error;
    int depth = 0;
};

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** attrs)
{
    auto* h = static_cast<XmlHandler*>(ud);
    if (++h->depth > kMaxDepth) {
        h->fail(ReadError::damaged("XML嵌套层数过多"));
        return;
    }
    h->start(name, attrs);
}

void XMLCALL onEnd(void* ud, const XML_Char* name)
{
    auto* h = static_cast<XmlHandler*>(ud);
    --h->depth;
    h->end(name);
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) { static_cast<XmlHandler*>(ud)->text(s, len); }

void XMLCALL onDoctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<XmlHandler*>(ud)->fail(ReadError::damaged("XML中含有不允许的文档类型声明（DOCTYPE）"));
}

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
        parser_ = XML_ParserCreate(nullptr);
        if (!parser_) {
            error = ReadError::system(ENOMEM);
            return false;
        }
        h.parser = parser_;
        XML_SetUserData(parser_, &h);
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onText);
        XML_SetStartDoctypeDeclHandler(parser_, onDoctype);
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
        const bool ok = XML_Parse(parser_, chunk.data.data(), static_cast<int>(chunk.n),
                                  done ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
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
                error = ReadError::damaged(part_ + "的XML格式错误（第" +
                                           std::to_string(XML_GetCurrentLineNumber(parser_)) + "行）");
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
    XML_Parser parser_ = nullptr;
    uint64_t total_ = 0;
    uint64_t consumed_ = 0;

    std::thread producer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Chunk> full_;
    std::vector<std::vector<char>> free_;
    bool stop_ = false;
};

bool parseWholePart(XlsxZip& zip, const std::string& part, uint64_t limit, XmlHandler& h, ReadError& error,
                    const std::atomic<bool>* cancel)
{
    XmlPart p;
    return p.begin(zip, part, limit, h, error, cancel) && p.runToEnd(error);
}

// ---------------------------------------------------------------------------
// Package parts.

struct Relationship {
    std::string id, type, target;
};

class RelsHandler : public XmlHandler {
public:
    explicit RelsHandler(std::string source) : source_(std::move(source)) {}
    void start(const char* name, const char** attrs) override
    {
        if (!is(name, "Relationship"))
            return;
        const char* mode = attr(attrs, "TargetMode");
        if (mode && std::strcmp(mode, "External") == 0)
            return;
        const char* id = attr(attrs, "Id");
        const char* type = attr(attrs, "Type");
        const char* target = attr(attrs, "Target");
        if (id && type && target) {
            ids_.emplace(id, rels.size());  // the first of duplicate ids wins
            rels.push_back({id, type, resolveTarget(source_, target)});
        }
    }
    void end(const char*) override {}

    const Relationship* byId(const std::string& id) const
    {
        auto it = ids_.find(id);
        return it == ids_.end() ? nullptr : &rels[it->second];
    }
    const Relationship* byType(const char* suffix) const
    {
        for (const auto& r : rels)
            if (endsWith(r.type, suffix))
                return &r;
        return nullptr;
    }

    std::vector<Relationship> rels;

private:
    std::string source_;
    std::unordered_map<std::string, size_t> ids_;
};

class WorkbookHandler : public XmlHandler {
public:
    void start(const char* name, const char** attrs) override
    {
        const char* l = localName(name);
        if (std::strcmp(l, "workbookPr") == 0) {
            const char* v = attr(attrs, "date1904");
            date1904 = v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
        } else if (std::strcmp(l, "sheet") == 0) {
            const char* id = attr(attrs, "id");
            if (id)
                sheetIds.emplace_back(id);
        }
    }
    void end(const char*) override {}

    bool date1904 = false;
    std::vector<std::string> sheetIds;
};

class StylesHandler : public XmlHandler {
public:
    void start(const char* name, const char** attrs) override
    {
        const char* l = localName(name);
        if (std::strcmp(l, "cellXfs") == 0) {
            inCellXfs_ = true;
        } else if (std::strcmp(l, "numFmt") == 0) {
            const char* id = attr(attrs, "numFmtId");
            const char* code = attr(attrs, "formatCode");
            if (id && code)
                customFormats[std::atoi(id)] = isDateFormatCode(code);  // the last of duplicate ids wins
        } else if (inCellXfs_ && std::strcmp(l, "xf") == 0) {
            const char* id = attr(attrs, "numFmtId");
            xfFormats.push_back(id ? std::atoi(id) : 0);
            if (xfFormats.size() > 1000000)
                fail(ReadError::tooLarge("单元格格式超过100万个"));
        }
    }
    void end(const char* name) override
    {
        if (is(name, "cellXfs"))
            inCellXfs_ = false;
    }

    std::unordered_map<int, bool> customFormats;  // numFmtId -> shows a date
    std::vector<int> xfFormats;

private:
    bool inCellXfs_ = false;
};

// The shared-string table: one text block and the offsets into it.
class SharedStrings {
public:
    size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    std::string_view at(size_t i) const
    {
        return std::string_view(pool_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
    }
    bool add(const std::string& s)
    {
        if (offsets_.empty())
            offsets_.push_back(0);
        if (size() >= kMaxSharedStrings || pool_.size() + s.size() > kMaxSharedStringBytes)
            return false;
        pool_ += s;
        offsets_.push_back(pool_.size());
        return true;
    }
    void shrink()
    {
        pool_.shrink_to_fit();
        offsets_.shrink_to_fit();
    }

private:
    std::string pool_;
    std::vector<uint64_t> offsets_;
};

class SharedStringsHandler : public XmlHandler {
public:
    explicit SharedStringsHandler(SharedStrings& table) : table_(table) {}
    void start(const char* name, const char**) override
    {
        const char* l = localName(name);
        if (std::strcmp(l, "si") == 0) {
            inSi_ = true;
            cur_.clear();
        } else if (std::strcmp(l, "rPh") == 0) {
            ++phonetic_;
        } else if (std::strcmp(l, "t") == 0 && inSi_ && phonetic_ == 0) {
            inT_ = true;
        }
    }
    void end(const char* name) override
    {
        const char* l = localName(name);
        if (std::strcmp(l, "si") == 0) {
            inSi_ = false;
            decodeXmlEscapes(cur_);
            if (!table_.add(cur_))
                fail(ReadError::tooLarge("共享字符串表超过" + std::to_string(kMaxSharedStringBytes >> 20) +
                                         "MB或" + std::to_string(kMaxSharedStrings) + "条"));
        } else if (std::strcmp(l, "rPh") == 0) {
            --phonetic_;
        } else if (std::strcmp(l, "t") == 0) {
            inT_ = false;
        }
    }
    void text(const char* s, int len) override
    {
        if (!inT_)
            return;
        if (cur_.size() + static_cast<size_t>(len) > kMaxText) {
            fail(ReadError::tooLarge(longTextDetail()));
            return;
        }
        cur_.append(s, static_cast<size_t>(len));
    }

private:
    SharedStrings& table_;
    std::string cur_;
    bool inSi_ = false;
    bool inT_ = false;
    int phonetic_ = 0;
};

// ---------------------------------------------------------------------------
// The worksheet.

struct ReadyRow {
    int64_t row;
    WorkbookRow cells;
};

class SheetHandler : public XmlHandler {
public:
    SheetHandler(const SharedStrings& sst, std::vector<uint8_t> dateXf, bool date1904)
        : sst_(sst), dateXf_(std::move(dateXf)), date1904_(date1904)
    {
    }

    void start(const char* name, const char** attrs) override
    {
        const char* l = localName(name);
        switch (l[0]) {
        case 'c':
            if (l[1] == 0 && inRow_)
                startCell(attrs);
            break;
        case 'v':
            if (l[1] == 0 && inCell_) {
                inV_ = true;
                hasV_ = true;
            }
            break;
        case 'f':
            if (l[1] == 0 && inCell_)
                hasF_ = true;
            break;
        case 't':
            if (l[1] == 0 && inIs_ && phonetic_ == 0)
                inT_ = true;
            break;
        case 'i':
            if (l[1] == 's' && l[2] == 0 && inCell_) {
                inIs_ = true;
                hasIs_ = true;
            }
            break;
        case 'r':
            if (std::strcmp(l, "row") == 0 && inSheetData_)
                startRow(attrs);
            else if (std::strcmp(l, "rPh") == 0)
                ++phonetic_;
            break;
        case 's':
            if (std::strcmp(l, "sheetData") == 0)
                inSheetData_ = true;
            break;
        default:
            break;
        }
    }

    void end(const char* name) override
    {
        const char* l = localName(name);
        switch (l[0]) {
        case 'c':
            if (l[1] == 0 && inCell_)
                endCell();
            break;
        case 'v':
            if (l[1] == 0)
                inV_ = false;
            break;
        case 't':
            if (l[1] == 0)
                inT_ = false;
            break;
        case 'i':
            if (l[1] == 's' && l[2] == 0)
                inIs_ = false;
            break;
        case 'r':
            if (std::strcmp(l, "row") == 0)
                inRow_ = false;
            else if (std::strcmp(l, "rPh") == 0)
                --phonetic_;
            break;
        case 's':
            if (std::strcmp(l, "sheetData") == 0) {
                inSheetData_ = false;
                flushRow();
            }
            break;
        default:
            break;
        }
    }

    void text(const char* s, int len) override
    {
        std::string* target = inV_ ? &v_ : inT_ ? &t_ : nullptr;
        if (!target)
            return;
        if (target->size() + static_cast<size_t>(len) > kMaxText) {
            fail(ReadError::tooLarge(longTextDetail()));
            return;
        }
        target->append(s, static_cast<size_t>(len));
    }

    void finish() { flushRow(); }

    std::deque<ReadyRow> ready;
    int64_t formulasWithoutResult = 0;

private:
    void startRow(const char** attrs)
    {
        int64_t r = row_ + 1;
        if (const char* a = attr(attrs, "r")) {
            const char* end = a + std::strlen(a);
            auto res = std::from_chars(a, end, r);
            if (res.ec != std::errc() || res.ptr != end) {
                fail(ReadError::damaged("工作表的行号错误"));
                return;
            }
        }
        if (r < 1 || r > kMaxRow) {
            fail(ReadError::damaged("工作表的行号超出范围"));
            return;
        }
        if (r < row_) {
            fail(ReadError::damaged("工作表的行顺序颠倒"));
            return;
        }
        if (r != row_) {
            flushRow();
            row_ = r;
            for (auto& c : cur_)
                c.clear();
            curHasValue_ = false;
        }
        inRow_ = true;
        col_ = 0;
    }

    void flushRow()
    {
        if (row_ > 0 && curHasValue_) {
            ready.push_back({row_, std::move(cur_)});
            for (auto& c : cur_)
                c.clear();
            curHasValue_ = false;
        }
    }

    void startCell(const char** attrs)
    {
        inCell_ = true;
        hasV_ = hasIs_ = hasF_ = false;
        v_.clear();
        t_.clear();
        xf_ = 0;
        type_ = Type::Number;
        int64_t col = col_ + 1;
        for (int i = 0; attrs[i]; i += 2) {
            const char* n = localName(attrs[i]);
            const char* val = attrs[i + 1];
            if (n[0] == 'r' && n[1] == 0) {
                int64_t c = 0;
                const char* p = val;
                while (*p >= 'A' && *p <= 'Z' && c <= kMaxCol)
                    c = c * 26 + (*p++ - 'A' + 1);
                if (c > 0)
                    col = c;
            } else if (n[0] == 't' && n[1] == 0) {
                type_ = cellType(val);
            } else if (n[0] == 's' && n[1] == 0) {
                int x = 0;
                const char* p = val;
                while (*p >= '0' && *p <= '9' && x < 100000000)
                    x = x * 10 + (*p++ - '0');
                xf_ = *p ? -1 : x;
            }
        }
        col_ = col;
    }

    void endCell()
    {
        inCell_ = false;
        if (col_ > kMaxCol) {
            fail(ReadError::damaged("工作表的列号超出范围"));
            return;
        }
        const bool keep = col_ <= 7;
        if (keep && hasF_ && (!hasV_ || (type_ != Type::FormulaString && trimmed(v_).empty())))
            ++formulasWithoutResult;
        std::string text;
        bool value = false;
        switch (type_) {
        case Type::Number: {
            const std::string_view sv = trimmed(v_);
            if (!sv.empty()) {
                value = true;
                if (keep) {
                    double d = 0;
                    auto res = std::from_chars(sv.data(), sv.data() + sv.size(), d);
                    if (res.ec != std::errc() || res.ptr != sv.data() + sv.size())
                        text = std::string(sv);
                    else if (xf_ >= 0 && static_cast<size_t>(xf_) < dateXf_.size() && dateXf_[xf_])
                        text = dateText(d, date1904_);
                    else
                        text = numberText(d);
                }
            }
            break;
        }
        case Type::Shared: {
            const std::string_view sv = trimmed(v_);
            if (!sv.empty()) {
                size_t idx = 0;
                auto res = std::from_chars(sv.data(), sv.data() + sv.size(), idx);
                if (res.ec != std::errc() || res.ptr != sv.data() + sv.size() || idx >= sst_.size()) {
                    fail(ReadError::damaged("共享字符串编号超出范围"));
                    return;
                }
                const std::string_view s = sst_.at(idx);
                value = !s.empty();
                if (keep)
                    text = std::string(s);
            }
            break;
        }
        case Type::Inline:
            text = hasIs_ ? std::move(t_) : std::move(v_);
            decodeXmlEscapes(text);
            value = !text.empty();
            break;
        case Type::FormulaString:
            text = std::move(v_);
            decodeXmlEscapes(text);
            value = !text.empty();
            break;
        case Type::Boolean: {
            const std::string_view sv = trimmed(v_);
            if (!sv.empty()) {
                value = true;
                text = (sv == "0" || sv == "false") ? "False" : "True";
            }
            break;
        }
        case Type::Error:
            value = hasV_;
            break;
        case Type::IsoDate: {
            const std::string_view sv = trimmed(v_);
            if (!sv.empty()) {
                value = true;
                if (!isoDateText(sv, text))
                    text = std::string(sv);
            }
            break;
        }
        case Type::Unknown:
            fail(ReadError::damaged("未知的单元格类型"));
            return;
        }
        if (!value)
            return;
        curHasValue_ = true;
        if (keep) {
            // A cell's text is counted where it is made, so that a sheet
            // repeating one long shared string stops here, not after
            // a chunk's worth of copies.
            textBytes_ += text.size();
            if (textBytes_ > kMaxWorkbookTextBytes) {
                fail(ReadError::tooLarge(textLimitDetail()));
                return;
            }
            cur_[static_cast<size_t>(col_ - 1)] = std::move(text);
        }
    }

    enum class Type { Number, Shared, Inline, FormulaString, Boolean, Error, IsoDate, Unknown };

    static Type cellType(const char* t)
    {
        switch (t[0]) {
        case 0: return Type::Number;
        case 'n': return t[1] == 0 ? Type::Number : Type::Unknown;
        case 's':
            if (t[1] == 0)
                return Type::Shared;
            return std::strcmp(t, "str") == 0 ? Type::FormulaString : Type::Unknown;
        case 'i': return std::strcmp(t, "inlineStr") == 0 ? Type::Inline : Type::Unknown;
        case 'b': return t[1] == 0 ? Type::Boolean : Type::Unknown;
        case 'e': return t[1] == 0 ? Type::Error : Type::Unknown;
        case 'd': return t[1] == 0 ? Type::IsoDate : Type::Unknown;
        default: return Type::Unknown;
        }
    }

    static std::string_view trimmed(const std::string& s)
    {
        size_t a = 0, b = s.size();
        while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r'))
            ++a;
        while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r'))
            --b;
        return std::string_view(s).substr(a, b - a);
    }

    const SharedStrings& sst_;
    std::vector<uint8_t> dateXf_;
    bool date1904_;

    bool inSheetData_ = false, inRow_ = false, inCell_ = false, inV_ = false, inT_ = false, inIs_ = false;
    bool hasV_ = false, hasIs_ = false, hasF_ = false;
    uint64_t textBytes_ = 0;
    int phonetic_ = 0;
    int64_t row_ = 0, col_ = 0;
    int xf_ = 0;
    Type type_ = Type::Number;
    std::string v_, t_;
    WorkbookRow cur_;
    bool curHasValue_ = false;
};

// ---------------------------------------------------------------------------

class XlsxReader : public WorkbookReader {
public:
    XlsxReader(std::unique_ptr<XlsxZip> zip, const std::atomic<bool>* cancel) : zip_(std::move(zip))
    {
        cancel_ = cancel;
    }

    bool start(ReadError& error)
    {
        // The workbook part, from the package relationships (or its usual name).
        std::string workbookPart = "xl/workbook.xml";
        if (zip_->has("_rels/.rels")) {
            RelsHandler rels("");
            if (!parseWholePart(*zip_, "_rels/.rels", kMaxSmallPart, rels, error, cancel_))
                return false;
            if (const Relationship* r = rels.byType("/officeDocument"))
                workbookPart = r->target;
        }
        if (!zip_->has(workbookPart)) {
            error = zip_->has("[content_types].xml") ? ReadError::damaged("缺少工作簿部分（workbook.xml）")
                                                     : ReadError::of(ReadErrorKind::NotWorkbook);
            return false;
        }
        WorkbookHandler wb;
        if (!parseWholePart(*zip_, workbookPart, kMaxSmallPart, wb, error, cancel_))
            return false;
        RelsHandler wbRels(workbookPart);
        const std::string wbRelsPart = relsPartOf(workbookPart);
        if (zip_->has(wbRelsPart) && !parseWholePart(*zip_, wbRelsPart, kMaxSmallPart, wbRels, error, cancel_))
            return false;

        // The first worksheet in workbook order (chart and macro sheets skipped).
        std::string sheetPart;
        for (const auto& id : wb.sheetIds) {
            const Relationship* r = wbRels.byId(id);
            if (r && endsWith(r->type, "/worksheet")) {
                sheetPart = r->target;
                break;
            }
        }
        if (sheetPart.empty()) {
            error = ReadError::damaged("工作簿中没有工作表");
            return false;
        }
        if (!zip_->has(sheetPart)) {
            error = ReadError::damaged("缺少工作表" + sheetPart);
            return false;
        }

        // Which cell formats show dates.
        std::vector<uint8_t> dateXf;
        if (const Relationship* r = wbRels.byType("/styles"); r && zip_->has(r->target)) {
            StylesHandler styles;
            if (!parseWholePart(*zip_, r->target, kMaxSmallPart, styles, error, cancel_))
                return false;
            dateXf.reserve(styles.xfFormats.size());
            for (int id : styles.xfFormats) {
                bool isDate = id < 164 && isBuiltinDateFormat(id);
                if (auto it = styles.customFormats.find(id); it != styles.customFormats.end())
                    isDate = it->second;
                dateXf.push_back(isDate ? 1 : 0);
            }
        }

        if (const Relationship* r = wbRels.byType("/sharedStrings"); r && zip_->has(r->target)) {
            SharedStringsHandler h(sst_);
            if (!parseWholePart(*zip_, r->target, kMaxSharedStringsXml, h, error, cancel_))
                return false;
            sst_.shrink();
        }

        if (cancelled()) {
            error = ReadError::of(ReadErrorKind::Cancelled);
            return false;
        }
        sheet_ = std::make_unique<SheetHandler>(sst_, std::move(dateXf), wb.date1904);
        return stream_.begin(*zip_, sheetPart, kMaxSheetBytes, *sheet_, error, cancel_, true);
    }

    bool nextRow(WorkbookRow& cells, ReadError& error) override
    {
        if (ended_)
            return false;
        for (;;) {
            if (cancelled()) {
                error = ReadError::of(ReadErrorKind::Cancelled);
                ended_ = true;
                return false;
            }
            if (!sheet_->ready.empty()) {
                ReadyRow& front = sheet_->ready.front();
                ++rowsRead_;
                if (front.row > rowsRead_) {
                    for (auto& c : cells)
                        c.clear();
                } else {
                    cells = std::move(front.cells);
                    sheet_->ready.pop_front();
                }
                return true;
            }
            if (done_) {
                if (rowsRead_ == 0) {  // an empty sheet reads as one empty row
                    for (auto& c : cells)
                        c.clear();
                    rowsRead_ = 1;
                    lastRow_ = 1;
                    return true;
                }
                lastRow_ = rowsRead_;
                ended_ = true;
                return false;
            }
            const bool pumped = stream_.pump(done_, error);
            formulasWithoutResult_ = sheet_->formulasWithoutResult;
            if (!pumped) {
                ended_ = true;
                return false;
            }
            if (done_)
                sheet_->finish();
        }
    }

    double progress() const override { return ended_ ? 1.0 : stream_.progress(); }
    const char* format() const override { return "xlsx"; }

private:
    std::unique_ptr<XlsxZip> zip_;
    SharedStrings sst_;
    std::unique_ptr<SheetHandler> sheet_;
    XmlPart stream_;
    bool done_ = false;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<WorkbookReader> openXlsx(std::unique_ptr<XlsxZip> zip, ReadError& error,
                                         const std::atomic<bool>* cancel)
{
    auto reader = std::make_unique<XlsxReader>(std::move(zip), cancel);
    if (!reader->start(error))
        return nullptr;
    return reader;
}

}  // namespace vornicle::workbook
