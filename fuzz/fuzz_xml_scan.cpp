// Fuzzes the XML scanner of the xlsx reader against expat: inputs are XML
// documents (the first byte picks the chunk size the scanner gets them in).
// The scanner must never read outside its input, must give the same answer
// whatever the chunks, and the same events and refusals as expat, except
// where it is documented to differ (names are checked for their ASCII
// characters only) and for the encodings it leaves to expat. Where both
// refuse, the lines they name may differ: expat's tokenizer reads on past
// some faults before naming them (a quote after the root element opens a
// literal up to the next quote; a break inside an end tag is named by the
// tag's first line), where the scanner names the line of the fault itself.
// The reader tests hold the lines the operator sees for each kind of fault.
#include "workbook/xlsx_xml_pump.h"
#include "workbook/xlsx_xml_scanner.h"
#include "xml_event_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vornicle::workbook::xlsx::XmlEventLog;
using vornicle::workbook::xlsx::XmlScanner;

struct Result {
    bool foreign = false;
    bool ok = false;
    std::string log;  // events; or the handler's error; or the error line
};

Result scan(const std::string& xml, size_t chunk)
{
    XmlEventLog h;
    XmlScanner scanner(h);
    Result r;
    size_t at = 0;
    for (;;) {
        const size_t n = std::min(chunk, xml.size() - at);
        std::vector<char> buf(xml.begin() + static_cast<long>(at), xml.begin() + static_cast<long>(at + n));
        at += n;
        const bool last = n == 0;
        const XmlScanner::Status st = scanner.feed(buf.data(), buf.size(), last);
        if (st == XmlScanner::Status::Foreign) {
            r.foreign = true;
            return r;
        }
        if (st == XmlScanner::Status::Error) {
            r.log = h.error ? h.error.text() : "line " + std::to_string(scanner.errorLine());
            return r;
        }
        if (last)
            break;
    }
    h.flush();
    r.ok = true;
    r.log = h.log;
    return r;
}

Result expat(const std::string& xml)
{
    XmlEventLog h;
    const auto read = vornicle::workbook::xlsx::readWithExpat(xml, h);
    Result r;
    r.ok = read.ok;
    if (h.error) {
        r.ok = false;
        r.log = h.error.text();
    } else if (!r.ok) {
        r.log = "line " + std::to_string(read.line);
    } else {
        h.flush();
        r.log = h.log;
    }
    return r;
}

// Whether a name in the document holds a character other than ASCII (the
// scanner takes any as a name character; expat checks them).
bool nonAsciiName(const std::string& xml)
{
    for (size_t i = 0; i + 1 < xml.size(); ++i)
        if (xml[i] == '<' || xml[i] == '&')
            for (size_t j = i + 1; j < xml.size() && j < i + 256; ++j) {
                const unsigned char c = static_cast<unsigned char>(xml[j]);
                if (c == '>' || c == '<')
                    break;
                if (c >= 0x80)
                    return true;
            }
    return false;
}

[[noreturn]] void differ(const char* what, const Result& a, const Result& b)
{
    std::fprintf(stderr, "%s:\n  %d %s\n  %d %s\n", what, a.ok, a.log.c_str(), b.ok, b.log.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = data[0] % 17 == 0 ? size : data[0] % 17;
    const std::string xml(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Result whole = scan(xml, xml.size() + 1);
    const Result chunked = scan(xml, chunk);
    if (whole.foreign != chunked.foreign || whole.ok != chunked.ok || whole.log != chunked.log)
        differ("whole and chunked", whole, chunked);
    if (whole.foreign)
        return 0;
    const Result e = expat(xml);
    if (nonAsciiName(xml) && (whole.ok != e.ok || (!whole.ok && !e.ok)))
        return 0;
    // Both refuse: the lines may differ (above).
    if (!whole.ok && !e.ok && whole.log.starts_with("line ") && e.log.starts_with("line "))
        return 0;
    // The scanner refuses a DOCTYPE once it has its name; expat reads on to
    // the end of its external id and may find a fault there first.
    if (!whole.ok && !e.ok && whole.log.find("DOCTYPE") != std::string::npos)
        return 0;
    if (whole.ok != e.ok || whole.log != e.log)
        differ("scanner and expat", whole, e);
    return 0;
}
