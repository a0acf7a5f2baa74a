#pragma once
// The events an XML handler gets, written down as one text, for comparing the
// xlsx reader's XML scanner with expat (the reader's tests and its fuzzer):
//
// | event                          | text                 |
// |--------------------------------|----------------------|
// | start("c", {"r","A1","t","s"}) | <c r="A1" t="s">     |
// | end("c")                       | </c>                 |
// | text, in any number of pieces  | [the text], once     |
//
// Values are written as they come (a quote inside stays as it is).
#include "workbook/xlsx_xml_pump.h"

#include <string>

#include <expat.h>

namespace vornicle::workbook::xlsx {

class XmlEventLog : public XmlHandler {
public:
    void start(const char* name, const char** attrs) override
    {
        flush();
        log += "<";
        log += name;
        for (int i = 0; attrs[i]; i += 2)
            log += std::string(" ") + attrs[i] + "=\"" + attrs[i + 1] + "\"";
        log += ">";
    }
    void end(const char* name) override
    {
        flush();
        log += std::string("</") + name + ">";
    }
    void text(const char* s, int len) override { pending.append(s, static_cast<size_t>(len)); }
    // Writes down the text read since the last tag.
    void flush()
    {
        if (!pending.empty())
            log += "[" + pending + "]";
        pending.clear();
    }
    std::string log, pending;
};

// expat's reading of a whole document, with the reader's own expat handlers.
struct ExpatRead {
    bool ok = false;         // expat took the document (the handler may still have failed: h.error)
    unsigned long line = 0;  // the line expat stopped on
};

inline ExpatRead readWithExpat(const std::string& xml, XmlEventLog& h)
{
    XML_Parser parser = newExpatParser(h);
    ExpatRead r;
    r.ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    r.line = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    h.parser = nullptr;
    return r;
}

}  // namespace vornicle::workbook::xlsx
