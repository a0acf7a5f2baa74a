/*
 * Connects expat's callbacks to an XmlHandler, keeping the handler's depth count and refusing any
 * DOCTYPE. Also runs a whole part through an XmlPart on the calling thread.
 */
#include "workbook/xlsx_xml_pump.h"

namespace vornicle::workbook::xlsx {

namespace {

// The expat callbacks; the user data is the XmlHandler.
void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** attrs)
{
    auto* h = static_cast<XmlHandler*>(ud);
    // Past kMaxDepth, enter() has already failed the handler and stopped the parser, so start is
    // skipped.
    if (h->enter())
        h->start(name, attrs);
}

void XMLCALL onEnd(void* ud, const XML_Char* name)
{
    auto* h = static_cast<XmlHandler*>(ud);
    // Decremented before end is called, matching the scanner's own order.
    --h->depth;
    h->end(name);
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) { static_cast<XmlHandler*>(ud)->text(s, len); }

void XMLCALL onDoctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<XmlHandler*>(ud)->fail(ReadError::damaged(doctypeRefused()));
}

}  // namespace

XML_Parser newExpatParser(XmlHandler& h)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return nullptr;
    // Set so that XmlHandler::fail can stop this parser.
    h.parser = parser;
    XML_SetUserData(parser, &h);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartDoctypeDeclHandler(parser, onDoctype);
    return parser;
}

bool parseWholePart(XlsxZip& zip, const std::string& part, uint64_t limit, XmlHandler& h, ReadError& error,
                    const std::atomic<bool>* cancel)
{
    XmlPart p;
    return p.begin(zip, part, limit, h, error, cancel) && p.runToEnd(error);
}

}  // namespace vornicle::workbook::xlsx
