#include "workbook/xlsx_xml_scanner.h"

#include "base/ascii.h"
#include "base/utf.h"
#include "workbook/xlsx_xml_pump.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace vornicle::workbook::xlsx {

namespace {

using u8 = unsigned char;

// Character classes of text, attribute values and the other items.
enum : u8 { kPlain, kLt, kAmp, kCr, kLf, kTab, kRbr, kQuote, kBad, kHigh, kDash, kQuestion };

// The classes every table shares: control characters, the bytes of UTF-8
// sequences, the line ends and tab.
constexpr std::array<u8, 256> baseTable()
{
    std::array<u8, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = kBad;
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = kHigh;
    t['\t'] = kTab;
    t['\r'] = kCr;
    t['\n'] = kLf;
    return t;
}

constexpr std::array<u8, 256> classTable(bool inText)
{
    std::array<u8, 256> t = baseTable();
    t['<'] = kLt;
    t['&'] = kAmp;
    if (inText) {
        t['\t'] = kPlain;
        t[']'] = kRbr;
    } else {
        t['"'] = kQuote;
        t['\''] = kQuote;
    }
    return t;
}

constexpr std::array<u8, 256> kText = classTable(true);
constexpr std::array<u8, 256> kValue = classTable(false);

// The characters of the other items (comments, PIs, CDATA): only the
// terminators' first characters and what needs checking stand out.
constexpr std::array<u8, 256> miscTable()
{
    std::array<u8, 256> t = baseTable();
    t['\t'] = kPlain;
    t['-'] = kDash;
    t['?'] = kQuestion;
    t[']'] = kRbr;
    return t;
}

constexpr std::array<u8, 256> kMisc = miscTable();

constexpr std::array<u8, 256> nameTable(bool start)
{
    std::array<u8, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = 1;
    t['_'] = t[':'] = 1;
    if (!start) {
        for (int c = '0'; c <= '9'; ++c)
            t[c] = 1;
        t['.'] = t['-'] = 1;
    }
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = 1;
    return t;
}

constexpr std::array<u8, 256> kNameStart = nameTable(true);
constexpr std::array<u8, 256> kNameChar = nameTable(false);

// Space, tab, LF or CR: one test against a mask of those four.
inline bool isSpace(char c)
{
    const auto u = static_cast<u8>(c);
    return u <= ' ' && ((uint64_t(1) << ' ' | uint64_t(1) << '\t' | uint64_t(1) << '\n' | uint64_t(1) << '\r') >> u) & 1;
}

// Whether p is a line break (CR, or LF not after CR) inside the item that
// starts at `begin`.
inline bool isBreak(const char* p, const char* begin)
{
    return *p == '\r' || (*p == '\n' && (p == begin || p[-1] != '\r'));
}

inline bool isCont(u8 c) { return (c & 0xC0) == 0x80; }

// Byte comparison of short names, without a library call.
inline bool sameBytes(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The UTF-8 sequence at p: its length when it is a character XML allows,
// 0 when it is not, -1 when its lead byte asks for more bytes than there are
// before `end`.
int utf8(const char* s, const char* end)
{
    const auto* p = reinterpret_cast<const u8*>(s);
    const auto* e = reinterpret_cast<const u8*>(end);
    const u8 c = p[0];
    if (c < 0x80)
        return 1;
    int n = 0;
    u8 lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c < 0xC2)
        return 0;
    if (c < 0xE0) {
        n = 2;
    } else if (c < 0xF0) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c < 0xF5) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (e - p < n)
        return -1;  // as expat, a sequence cut off is that before it is anything else
    for (int i = 1; i < n; ++i)
        if (i == 1 ? (p[1] < lo || p[1] > hi) : !isCont(p[i]))
            return 0;
    if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)
        return 0;  // U+FFFE, U+FFFF
    return n;
}

// The reference at p ('&'): its length when it is well-formed, with the
// character written to out (outLen bytes, at most 4, never more than the
// reference's length), or outLen 0 when it names no character XML allows
// (an entity that is not declared - there is no DTD - or a number that is no
// character; `named` tells which); 0 when it is malformed; -1 when it is cut
// off at `end`.
int reference(const char* p, const char* end, char* out, int& outLen, bool& named)
{
    const char* q = p + 1;
    outLen = 0;
    if (q == end)
        return -1;
    named = *q != '#';
    if (!named) {
        ++q;
        if (q == end)
            return -1;
        const bool hex = *q == 'x';
        if (hex)
            ++q;
        uint32_t cp = 0;
        int digits = 0;
        for (; q < end; ++q) {
            const char c = *q;
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else
                break;
            cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + d, 0x110000);
            ++digits;
        }
        if (q == end)
            return -1;
        if (*q != ';' || digits == 0)
            return 0;
        const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (allowed)
            outLen = base::EncodeUtf8(cp, out);
        return static_cast<int>(q + 1 - p);
    }
    if (!kNameStart[static_cast<u8>(*q)])
        return 0;
    const char* const name = q;
    while (q < end && kNameChar[static_cast<u8>(*q)])
        ++q;
    if (q == end)
        return -1;
    if (*q != ';')
        return 0;
    const std::string_view n(name, static_cast<size_t>(q - name));
    static constexpr struct {
        std::string_view name;
        char c;
    } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& e : kNamed)
        if (n == e.name) {
            out[0] = e.c;
            outLen = 1;
            break;
        }
    return static_cast<int>(q + 1 - p);
}

// Decodes an attribute value in place (references, white space to spaces,
// CR LF to one space); returns its new end.
char* decodeValue(char* p, char* end)
{
    char* w = p;
    while (p < end) {
        const char c = *p;
        if (c == '&') {
            char buf[4];
            int len = 0;
            bool named = false;
            const int used = reference(p, end, buf, len, named);  // checked while scanning
            std::memcpy(w, buf, static_cast<size_t>(len));
            w += len;
            p += used;
        } else if (c == '\r') {
            *w++ = ' ';
            ++p;
            if (p < end && *p == '\n')
                ++p;
        } else if (c == '\t' || c == '\n') {
            *w++ = ' ';
            ++p;
        } else {
            *w++ = *p++;
        }
    }
    return w;
}

bool startsWith(const char* p, const char* end, const char* s, size_t n, bool& cut)
{
    const size_t avail = static_cast<size_t>(end - p);
    cut = avail < n;
    return std::memcmp(p, s, std::min(avail, n)) == 0;
}

}  // namespace

XmlScanner::XmlScanner(XmlHandler& handler) : h_(handler) {}

XmlScanner::Step XmlScanner::fail(const char* at)
{
    // The line of `at`: the breaks before the item, and those in it before `at`
    // (text and white space count theirs as they go).
    uint64_t lines = lines_;
    if (itemStart_)
        for (const char* q = itemStart_; q < at; ++q)
            if (isBreak(q, itemStart_))
                ++lines;
    errorLine_ = 1 + lines;
    status_ = Status::Error;
    return Step::Fail;
}

// Counts a line break at p inside the item that starts at `begin`.
inline void XmlScanner::countLine(const char* p, const char* begin)
{
    if (isBreak(p, begin))
        ++pendingLines_;
}

// Whether the handler failed in its last call (its error ends the scan).
[[gnu::always_inline]] inline bool XmlScanner::handlerFailed()
{
    if (!h_.error)
        return false;
    status_ = Status::Error;
    return true;
}

// Skips the white space at p (before `end`), counting its line breaks inside
// the item that starts at `begin`.
[[gnu::always_inline]] inline void XmlScanner::skipSpace(char*& p, const char* end, const char* begin)
{
    while (p < end && isSpace(*p)) {
        countLine(p, begin);
        ++p;
    }
}

// The UTF-8 sequence at p: Done past it, More when it is cut off at `end`,
// Fail (at p) when it is no character XML allows.
[[gnu::always_inline]] inline XmlScanner::Step XmlScanner::highChar(char*& p, const char* end)
{
    const int k = utf8(p, end);
    if (k == 0)
        return fail(p);
    if (k < 0)
        return Step::More;
    p += k;
    return Step::Done;
}

// The rest of a name whose first character is checked: Done at the first
// byte after it, More when the input ends first, Fail at bad UTF-8. ASCII is
// looked up; any other character counts as a name character.
[[gnu::always_inline]] inline XmlScanner::Step XmlScanner::nameRest(char*& p, const char* end)
{
    for (;;) {
        if (p == end)
            return Step::More;
        const u8 c = static_cast<u8>(*p);
        if (c < 0x80) {
            if (!kNameChar[c])
                return Step::Done;
            ++p;
        } else if (const Step st = highChar(p, end); st != Step::Done) {
            return st;
        }
    }
}

// A name at p: Done at the first byte after it, More when the input ends
// first, Fail at p when no name starts there, or at bad UTF-8.
[[gnu::always_inline]] inline XmlScanner::Step XmlScanner::readName(char*& p, const char* end)
{
    if (p == end)
        return Step::More;
    if (!kNameStart[static_cast<u8>(*p)])
        return fail(p);
    return nameRest(p, end);
}

XmlScanner::Status XmlScanner::feed(char* data, size_t n, bool last)
{
    if (status_ != Status::Ok)
        return status_;
    size_t off = 0;
    if (!carry_.empty()) {
        // The unfinished item of the last chunk: completed from this one in
        // the carry buffer, a piece at a time, until the scanning has passed
        // the carried bytes; the rest of the chunk is parsed where it lies.
        size_t orig = carry_.size();
        size_t taken = 0;
        for (;;) {
            const size_t take = std::min(std::max<size_t>(4096, carry_.size()), n - taken);
            carry_.append(data + taken, take);
            taken += take;
            const bool fin = last && taken == n;
            const size_t pos = scan(carry_.data(), carry_.size(), fin, orig);
            if (status_ == Status::Foreign) {
                foreign_ = carry_.substr(0, orig);
                foreign_.append(data, n);
                carry_.clear();
                return status_;
            }
            if (status_ != Status::Ok)
                return status_;
            if (pos >= orig) {
                off = pos - orig;
                break;
            }
            carry_.erase(0, pos);
            orig -= pos;
            if (taken == n) {
                if (carry_.size() > kMaxMarkup) {
                    h_.fail(ReadError::tooLarge("XML中单个标记超过" + std::to_string(kMaxMarkup >> 20) + "MB"));
                    return status_ = Status::Error;
                }
                return status_;
            }
        }
        carry_.clear();
    }
    const size_t pos = off + scan(data + off, n - off, last, n - off);
    if (status_ == Status::Foreign) {
        foreign_.assign(data, n);
        return status_;
    }
    if (status_ != Status::Ok)
        return status_;
    if (pos < n) {
        if (n - pos > kMaxMarkup) {
            h_.fail(ReadError::tooLarge("XML中单个标记超过" + std::to_string(kMaxMarkup >> 20) + "MB"));
            return status_ = Status::Error;
        }
        carry_.assign(data + pos, n - pos);
    }
    return status_;
}

size_t XmlScanner::scan(char* b, size_t n, bool last, size_t stopAt)
{
    char* p = b;
    char* const end = b + n;
    char* const stop = b + stopAt;
    while (p < end && p < stop) {
        pendingLines_ = 0;
        cdataOpen_ = false;
        itemStart_ = doc_ == Doc::Start || *p == '<' ? p : nullptr;
        char* q = p;
        Step st;
        if (doc_ == Doc::Start) {
            st = start(q, end, last);
        } else if (*p == '<') {
            crCounted_ = false;
            if (afterCr_) {  // a CR that ended the last chunk's text
                ++lines_;
                afterCr_ = false;
            }
            if (p + 1 == end)
                st = Step::More;
            else if (p[1] == '/')
                st = endTag(q, end);
            else if (p[1] == '?')
                st = pi(q, end);
            else if (p[1] == '!')
                st = special(q, end);
            else
                st = startTag(q, end);
        } else if (doc_ == Doc::Content) {
            st = text(q, end, last);
        } else {
            st = outside(q, end);
        }
        if (st == Step::Fail || status_ != Status::Ok)
            return static_cast<size_t>(q - b);
        if (st == Step::More) {
            if (last) {
                // An item left open is named by the line it starts on, a
                // CDATA section by its end (a CR there not yet a line break).
                if (cdataOpen_)
                    fail(end[-1] == '\r' ? end - 1 : end);
                else
                    fail(itemStart_ ? itemStart_ : end);
            }
            return static_cast<size_t>(q - b);
        }
        p = q;
    }
    if (last && p == end && doc_ != Doc::Epilog) {
        itemStart_ = nullptr;
        fail(end);  // no root element, or one left open
    }
    return static_cast<size_t>(p - b);
}

XmlScanner::Step XmlScanner::start(char*& p0, char* end, bool last)
{
    char* p = p0;
    const auto* u = reinterpret_cast<const u8*>(p);
    const size_t avail = static_cast<size_t>(end - p);
    static const char kBom[] = "\xEF\xBB\xBF";
    bool cut = false;
    if (startsWith(p, end, kBom, 3, cut)) {
        if (cut)
            return last ? fail(p) : Step::More;
        p += 3;
    } else if (u[0] == 0xFE || u[0] == 0xFF || u[0] == 0x00) {
        status_ = Status::Foreign;  // UTF-16 (expat's to read or refuse)
        return Step::Done;
    } else if (u[0] == '<') {
        if (avail < 2)
            return last ? fail(p) : Step::More;
        if (u[1] == 0) {
            status_ = Status::Foreign;
            return Step::Done;
        }
    }
    if (p == end)
        return last ? fail(p) : Step::More;
    if (startsWith(p, end, "<?xml", 5, cut)) {
        if (cut || p + 5 == end)
            return last ? fail(p) : Step::More;
        if (isSpace(p[5])) {
            const Step st = xmlDeclaration(p, end);
            if (st != Step::Done || status_ != Status::Ok)
                return st;
        }
    }
    doc_ = Doc::Prolog;
    p0 = p;
    return Step::Done;
}

XmlScanner::Step XmlScanner::xmlDeclaration(char*& p0, char* end)
{
    // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
    char* closeAt = p0;
    const Step found = body(closeAt, p0 + 5, end, '?');
    if (found != Step::Done)
        return found;
    char* const close = closeAt;
    pendingLines_ = 0;  // counted again up to a fault
    char* p = p0 + 5;
    const char* const names[] = {"version", "encoding", "standalone"};
    int next = 0;
    bool sawVersion = false;
    std::string_view encoding;
    for (;;) {
        const char* ws = p;
        skipSpace(p, close, p0);
        if (p == close)
            break;
        if (p == ws)
            return fail(p);
        const char* n = p;
        while (p < close && *p != '=' && !isSpace(*p))
            ++p;
        const std::string_view name(n, static_cast<size_t>(p - n));
        skipSpace(p, close, p0);
        if (p == close || *p != '=')
            return fail(p);
        ++p;
        skipSpace(p, close, p0);
        if (p == close || (*p != '"' && *p != '\''))
            return fail(p);
        const char quote = *p++;
        const char* v = p;
        while (p < close && *p != quote)
            ++p;
        if (p == close)
            return fail(p);
        const std::string_view value(v, static_cast<size_t>(p - v));
        ++p;
        int which = next;
        while (which < 3 && name != names[which])
            ++which;
        if (which == 3 || (which > 0 && !sawVersion))
            return fail(n);
        if (which == 1 && (value.empty() || !((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))))
            return fail(v);  // an encoding name starts with a letter (an empty version is let through, as by expat)
        for (char c : value) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '.' || c == '_' || c == '-';  // no ':' in a version, as by expat
            if (!ok)
                return fail(v);
        }
        if (which == 0)
            sawVersion = true;
        else if (which == 1)
            encoding = value;
        else if (value != "yes" && value != "no")
            return fail(v);
        next = which + 1;
    }
    if (!sawVersion)
        return fail(p0);
    if (!encoding.empty() && !base::EqualIgnoringAsciiCase(encoding, "utf-8")) {
        status_ = Status::Foreign;
        return Step::Done;
    }
    lines_ += pendingLines_;
    p0 = close + 2;
    return Step::Done;
}

[[gnu::always_inline]] inline XmlScanner::Step XmlScanner::startTag(char*& p0, char* end)
{
    if (doc_ == Doc::Epilog)
        return fail(p0);  // a second root element
    char* p = p0 + 1;
    char* const name = p;
    if (const Step st = readName(p, end); st != Step::Done)
        return st;
    char* const nameEnd = p;
    attrs_.clear();
    bool selfClosing = false;
    for (;;) {
        const char* ws = p;
        skipSpace(p, end, p0);
        if (p == end)
            return Step::More;
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            if (p + 1 == end)
                return Step::More;
            if (p[1] != '>')
                return fail(p);
            p += 2;
            selfClosing = true;
            break;
        }
        if (p == ws || !kNameStart[static_cast<u8>(*p)])
            return fail(p);
        Attr& a = attrs_.emplace_back();  // filled in place (a copy of it costs more than its scanning)
        a.name = p;
        if (const Step st = nameRest(p, end); st != Step::Done)
            return st;
        a.nameEnd = p;
        skipSpace(p, end, p0);
        if (p == end)
            return Step::More;
        if (*p != '=')
            return fail(p);
        ++p;
        skipSpace(p, end, p0);
        if (p == end)
            return Step::More;
        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return fail(p);
        ++p;
        a.value = p;
        bool plain = true;
        for (;;) {
            while (p < end && kValue[static_cast<u8>(*p)] == kPlain)
                ++p;
            if (p == end)
                return Step::More;
            const u8 cls = kValue[static_cast<u8>(*p)];
            if (cls == kQuote) {
                if (*p == quote)
                    break;
                ++p;
            } else if (cls == kAmp) {
                char buf[4];
                int len = 0;
                bool named = false;
                const int used = reference(p, end, buf, len, named);
                if (used == 0)
                    return fail(p);
                if (used < 0)
                    return Step::More;
                // A reference to no character is refused once the tag is
                // whole (as expat: a fault in its form comes first), named by
                // the tag for an entity, by itself for a number.
                if (len == 0 && !a.bad)
                    a.bad = named ? p0 : p;
                p += used;
                plain = false;
            } else if (cls == kCr || cls == kLf || cls == kTab) {
                if (cls != kTab)
                    countLine(p, p0);
                ++p;
                plain = false;
            } else if (cls == kHigh) {
                if (const Step st = highChar(p, end); st != Step::Done)
                    return st;
            } else {
                return fail(p);  // '<' or a control character
            }
        }
        a.valueEnd = p;
        a.plain = plain;
        ++p;
    }
    return openElement(p0, p, name, nameEnd, selfClosing);
}

// The start tag [p0, p) is whole: terminates and decodes its names and
// values in place and hands it to the handler.
XmlScanner::Step XmlScanner::openElement(char*& p0, char* p, char* name, char* nameEnd, bool selfClosing)
{
    // Attribute by attribute, as expat: a name given twice, a reference to
    // no character.
    const size_t n = attrs_.size();
    auto nameOf = [](const Attr& a) { return std::string_view(a.name, static_cast<size_t>(a.nameEnd - a.name)); };
    if (n <= 16) {
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < i; ++j)
                if (attrs_[i].nameEnd - attrs_[i].name == attrs_[j].nameEnd - attrs_[j].name &&
                    sameBytes(attrs_[i].name, attrs_[j].name, static_cast<size_t>(attrs_[i].nameEnd - attrs_[i].name)))
                    return fail(attrs_[i].name);
            if (attrs_[i].bad)
                return fail(attrs_[i].bad);
        }
    } else {
        std::unordered_set<std::string_view> seen;
        for (const Attr& a : attrs_) {
            if (!seen.insert(nameOf(a)).second)
                return fail(a.name);
            if (a.bad)
                return fail(a.bad);
        }
    }
    lines_ += pendingLines_;
    pendingLines_ = 0;
    attrPtrs_.clear();
    for (Attr& a : attrs_) {
        *a.nameEnd = 0;
        char* valueEnd = a.plain ? a.valueEnd : decodeValue(a.value, a.valueEnd);
        *valueEnd = 0;
        attrPtrs_.push_back(a.name);
        attrPtrs_.push_back(a.value);
    }
    attrPtrs_.push_back(nullptr);
    const size_t nameLen = static_cast<size_t>(nameEnd - name);
    *nameEnd = 0;
    p0 = p;
    doc_ = Doc::Content;
    if (!h_.enter()) {
        status_ = Status::Error;
        return Step::Fail;
    }
    h_.start(name, attrPtrs_.data());
    if (handlerFailed())
        return Step::Fail;
    if (selfClosing) {
        --h_.depth;
        h_.end(name);
        if (handlerFailed())
            return Step::Fail;
        if (stackAt_.empty())
            doc_ = Doc::Epilog;
    } else {
        if (stackLen_ + nameLen > stack_.size())
            stack_.resize(std::max(stack_.size() * 2, stackLen_ + nameLen + 64));
        stackAt_.push_back(stackLen_);
        for (size_t i = 0; i < nameLen; ++i)  // short: no library call
            stack_[stackLen_ + i] = name[i];
        stackLen_ += nameLen;
    }
    return Step::Done;
}

[[gnu::always_inline]] inline XmlScanner::Step XmlScanner::endTag(char*& p0, char* end)
{
    char* p = p0 + 2;
    char* const name = p;
    if (const Step st = readName(p, end); st != Step::Done)
        return st;
    char* const nameEnd = p;
    skipSpace(p, end, p0);
    if (p == end)
        return Step::More;
    if (*p != '>')
        return fail(p);
    ++p;
    if (stackAt_.empty())
        return fail(p0);
    const size_t at = stackAt_.back();
    const size_t len = static_cast<size_t>(nameEnd - name);
    if (stackLen_ - at != len || !sameBytes(stack_.data() + at, name, len))
        return fail(p0);  // not the open element's end tag
    lines_ += pendingLines_;
    pendingLines_ = 0;
    stackLen_ = at;
    stackAt_.pop_back();
    *nameEnd = 0;
    p0 = p;
    if (stackAt_.empty())
        doc_ = Doc::Epilog;
    --h_.depth;
    h_.end(name);
    if (handlerFailed())
        return Step::Fail;
    return Step::Done;
}

// Scans the body of a comment, PI or CDATA section from p for its
// terminator ("-->", "?>", "]]>"), checking the characters on the way; on
// Done, p0 is at the terminator.
XmlScanner::Step XmlScanner::body(char*& p0, char* p, char* end, char term)
{
    const char* const begin = p0;
    for (;;) {
        while (p < end && kMisc[static_cast<u8>(*p)] == kPlain)
            ++p;
        if (p == end)
            return Step::More;
        const u8 cls = kMisc[static_cast<u8>(*p)];
        if (cls == kCr || cls == kLf) {
            countLine(p, begin);
            ++p;
        } else if (cls == kHigh) {
            if (const Step st = highChar(p, end); st != Step::Done)
                return st;
        } else if (cls == kBad) {
            return fail(p);
        } else if (*p != term) {
            ++p;
        } else if (term == '-') {
            if (end - p < 3)
                return Step::More;
            if (p[1] != '-') {
                ++p;
            } else if (p[2] != '>') {
                return fail(p);  // "--" inside a comment
            } else {
                p0 = p;
                return Step::Done;
            }
        } else if (term == '?') {
            if (end - p < 2)
                return Step::More;
            if (p[1] != '>') {
                ++p;
            } else {
                p0 = p;
                return Step::Done;
            }
        } else {
            if (end - p < 3)
                return Step::More;
            if (p[1] != ']' || p[2] != '>') {
                ++p;
            } else {
                p0 = p;
                return Step::Done;
            }
        }
    }
}

XmlScanner::Step XmlScanner::special(char*& p0, char* end)
{
    bool cut = false;
    if (startsWith(p0, end, "<!--", 4, cut)) {
        if (cut)
            return Step::More;
        char* q = p0;
        const Step st = body(q, p0 + 4, end, '-');
        if (st != Step::Done)
            return st;
        lines_ += pendingLines_;
        p0 = q + 3;
        return Step::Done;
    }
    if (doc_ == Doc::Content && startsWith(p0, end, "<![CDATA[", 9, cut)) {
        if (cut)
            return Step::More;
        char* q = p0;
        cdataOpen_ = true;  // left open, it is named by the line it ends on
        const Step st = body(q, p0 + 9, end, ']');
        if (st != Step::Done)
            return st;
        lines_ += pendingLines_;
        // CR LF and CR read as LF.
        char* w = p0 + 9;
        char* const out = w;
        for (char* r = out; r < q;) {
            if (*r == '\r') {
                *w++ = '\n';
                ++r;
                if (r < q && *r == '\n')
                    ++r;
            } else {
                *w++ = *r++;
            }
        }
        p0 = q + 3;
        if (w > out) {
            h_.text(out, static_cast<int>(w - out));
            if (handlerFailed())
                return Step::Fail;
        }
        return Step::Done;
    }
    if (doc_ == Doc::Prolog && startsWith(p0, end, "<!DOCTYPE", 9, cut)) {
        if (cut)
            return Step::More;
        // Refused once its name is read ("<!DOCTYPE" white space, a name, and
        // what may follow it), as expat would; anything else is malformed.
        char* p = p0 + 9;
        const char* ws = p;
        skipSpace(p, end, p0);
        if (p == end)
            return Step::More;
        if (p == ws || !kNameStart[static_cast<u8>(*p)])
            return fail(p);
        while (p < end && (kNameChar[static_cast<u8>(*p)]))
            ++p;
        if (p == end)
            return Step::More;
        if (!isSpace(*p) && *p != '>' && *p != '[')
            return fail(p);
        h_.fail(ReadError::damaged(doctypeRefused()));
        status_ = Status::Error;
        return Step::Fail;
    }
    return fail(p0);
}

XmlScanner::Step XmlScanner::pi(char*& p0, char* end)
{
    char* p = p0 + 2;
    char* const target = p;
    if (const Step st = readName(p, end); st != Step::Done)
        return st;
    if (p + 1 >= end)
        return Step::More;
    if (!isSpace(*p) && !(p[0] == '?' && p[1] == '>'))
        return fail(p);
    char* q = p0;
    const Step st = body(q, p, end, '?');
    if (st != Step::Done)
        return st;
    if (base::EqualIgnoringAsciiCase(std::string_view(target, static_cast<size_t>(p - target)), "xml"))
        return fail(p0);  // the XML declaration only comes first; "xml" is reserved
    lines_ += pendingLines_;
    p0 = q + 2;
    return Step::Done;
}

[[gnu::always_inline]] inline XmlScanner::Step XmlScanner::text(char*& p0, char* end, bool last)
{
    char* p = p0;
    if (afterCr_) {  // a CR ended the last chunk: a line break, with this LF if it is one
        ++lines_;
        afterCr_ = false;
        if (*p == '\n')
            ++p;
    }
    char* const out = p;
    char* w = p;
    Step st = Step::Done;
    for (;;) {
        char* const s = p;
        while (p < end && kText[static_cast<u8>(*p)] == kPlain)
            ++p;
        if (w != s)
            std::memmove(w, s, static_cast<size_t>(p - s));
        w += p - s;
        if (p == end)
            break;
        const u8 cls = kText[static_cast<u8>(*p)];
        if (cls == kLt)
            break;
        if (cls == kHigh) {
            const int k = utf8(p, end);
            if (k == 0)
                return fail(p);
            if (k < 0) {
                st = Step::More;
                break;
            }
            for (int i = 0; i < k; ++i)
                *w++ = *p++;
        } else if (cls == kAmp) {
            char buf[4];
            int len = 0;
            bool named = false;
            const int used = reference(p, end, buf, len, named);
            if (used == 0 || (used > 0 && len == 0))
                return fail(p);
            if (used < 0) {
                st = Step::More;
                break;
            }
            std::memcpy(w, buf, static_cast<size_t>(len));
            w += len;
            p += used;
        } else if (cls == kCr) {
            // As expat, a CR that ends the input so far is counted once the
            // next byte comes: a document ending in CR reports the line before.
            *w++ = '\n';
            ++p;
            if (p == end) {
                afterCr_ = true;
            } else {
                ++lines_;
                if (*p == '\n')
                    ++p;
            }
        } else if (cls == kLf) {
            ++lines_;
            *w++ = *p++;
        } else if (cls == kRbr) {
            // "]]>" may not stand in text.
            if (p + 1 < end && p[1] != ']') {
                *w++ = *p++;
            } else if (p + 2 < end && p[2] != '>') {
                *w++ = *p++;
            } else if (p + 2 < end) {
                return fail(p);
            } else if (last) {
                *w++ = *p++;
            } else {
                st = Step::More;
                break;
            }
        } else {
            return fail(p);  // a control character
        }
    }
    p0 = p;
    if (w > out) {
        h_.text(out, static_cast<int>(w - out));
        if (handlerFailed())
            return Step::Fail;
    }
    return st;
}

XmlScanner::Step XmlScanner::outside(char*& p0, char* end)
{
    // Only white space stands outside the root element.
    // Here (unlike in text) expat counts a CR at once.
    char* p = p0;
    bool cr = afterCr_ || crCounted_;
    if (afterCr_)
        ++lines_;
    afterCr_ = false;
    while (p < end && isSpace(*p)) {
        if (*p == '\r')
            ++lines_;
        else if (*p == '\n' && !cr)
            ++lines_;
        cr = *p == '\r';
        ++p;
    }
    crCounted_ = cr;
    if (p < end && *p != '<')
        return fail(p);
    p0 = p;
    return Step::Done;
}

}  // namespace vornicle::workbook::xlsx
