/*
 * Builds the XML text of each .xlsx package part around the sheet rows. XlsxBookParts collects
 * seven fixed parts, in write order, from private builders; each part starts with the XML
 * declaration. The writer puts its row XML between XlsxSheetHead and XlsxSheetTail. The cell
 * format indexes built in styles must match kHeaderStyle (1) and kBodyStyle (2), which the sheet
 * head and the rows refer to. XlsxColumnName, XlsxNumber and XlsxStoredWidth format cell
 * references and attribute numbers. Nothing is shared between calls.
 */
#include "workbook/xlsx_book_parts.h"

#include "workbook/xlsx_text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace vornicle::workbook {

namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Keeps only the low 24 bits and prefixes FF as an opaque alpha, giving ARGB: 0x1F4E79 becomes
// "FF1F4E79". Any higher bits of colour are dropped. The buffer holds 8 hex digits plus the
// terminator.
std::string rgb(uint32_t colour)
{
    char text[9];
    std::snprintf(text, sizeof text, "FF%06X", static_cast<unsigned>(colour & 0xFFFFFF));
    return text;
}

// Has one override per part that XlsxBookParts returns, plus the sheet part. A part added
// elsewhere needs its own override here too.
std::string contentTypes()
{
    std::string x = kXmlDeclaration;
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/docProps/app.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
         "<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "</Types>";
    return x;
}

// A relationships part: rId1, rId2, ... in this order, each a type and a target.
std::string relationships(std::initializer_list<std::pair<std::string, const char*>> rels)
{
    std::string x = kXmlDeclaration;
    x += std::string("<Relationships xmlns=\"") + kPackageRelNs + "\">";
    // Ids count from 1 in entry order. The workbook's sheet r:id="rId1" therefore depends on the
    // worksheet being the first entry in workbookRels.
    int id = 0;
    for (const auto& [type, target] : rels)
        x += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
    x += "</Relationships>";
    return x;
}

// The officeDocument relation is what leads a reader from the package root to xl/workbook.xml.
std::string packageRels()
{
    return relationships({{std::string(kRelNs) + "/officeDocument", "xl/workbook.xml"},
                          {std::string(kPackageRelNs) + "/metadata/core-properties", "docProps/core.xml"},
                          {std::string(kRelNs) + "/extended-properties", "docProps/app.xml"}});
}

// This part is fixed text. It claims one worksheet named "Sheet1", which must agree with the sheet
// named in workbook().
std::string appProperties()
{
    std::string x = kXmlDeclaration;
    x += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
         "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
         "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
         "</vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>"
         "<TitlesOfParts><vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>Sheet1</vt:lpstr></vt:vector>"
         "</TitlesOfParts><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
         "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>";
    return x;
}

// Converts seconds since the epoch to a W3CDTF UTC timestamp using the chrono calendar types. For
// example, now = 86399 gives the day 1970-01-01 and 23:59:59, so the result is
// "1970-01-01T23:59:59Z". floor<days> puts a negative time on the previous day instead of rounding
// toward zero.
std::string utcTime(std::time_t now)
{
    using namespace std::chrono;
    const sys_seconds t{seconds(now)};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

// The created and modified times are both the same `now`. The creator and lastModifiedBy elements
// are left empty.
std::string coreProperties(std::time_t now)
{
    const std::string when = utcTime(now);
    std::string x = kXmlDeclaration;
    x += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"
         "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:created>"
         "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:modified></cp:coreProperties>";
    return x;
}

// The sheet's r:id refers to the first relation written by workbookRels. fullCalcOnLoad asks the
// reader to recalculate when the file is opened.
std::string workbook()
{
    std::string x = kXmlDeclaration;
    x += std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">"
         "<workbookPr/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
         "windowHeight=\"9660\"/></bookViews><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
         "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
    return x;
}

std::string workbookRels()
{
    return relationships({{std::string(kRelNs) + "/worksheet", "worksheets/sheet1.xml"},
                          {std::string(kRelNs) + "/styles", "styles.xml"}});
}

// The size goes through XlsxNumber, so 11 is written as "11" and 10.5 as "10.5". The family is
// fixed at 2.
std::string font(const std::string& name, double size, uint32_t colour)
{
    return "<font><sz val=\"" + XlsxNumber(size) + "\"/><color rgb=\"" + rgb(colour) + "\"/><name val=\"" +
           EscapedXlsxText(name, true) + "\"/><family val=\"2\"/></font>";
}

// numFmtId 49 is the built-in text format "@", and borderId 1 is the thin black border defined in
// styles. applyFill is set only for the header, because the body uses fill 0.
std::string cellXf(int fontId, int fillId, bool header)
{
    return "<xf numFmtId=\"49\" fontId=\"" + std::to_string(fontId) + "\" fillId=\"" + std::to_string(fillId) +
           "\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\" applyFont=\"1\"" +
           (header ? " applyFill=\"1\"" : "") +
           " applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>";
}

// An empty fontName falls back to Calibri. Font 1 (header colour) and font 2 (body colour) both
// use the SheetFormat's name and size. Fills 0 ("none") and 1 ("gray125") come first, so the
// header's solid fill is index 2.
std::string styles(const SheetFormat& f)
{
    const std::string name = f.fontName.empty() ? "Calibri" : f.fontName;
    std::string x = kXmlDeclaration;
    x += std::string("<styleSheet xmlns=\"") + kMainNs + "\">";
    // Font 0 is the default style's: it sets the unit of the column widths.
    x += "<fonts count=\"3\"><font><sz val=\"11\"/><color rgb=\"FF000000\"/><name val=\"Calibri\"/>"
         "<family val=\"2\"/></font>";
    x += font(name, f.fontSize, f.headerFontColor);
    x += font(name, f.fontSize, f.fontColor);
    x += "</fonts>";
    x += "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill>"
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + rgb(f.headerFill) +
         "\"/><bgColor indexed=\"64\"/></patternFill></fill></fills>";
    // Builds the four thin black edges that make up border 1. Border 0 has no edges.
    std::string side;
    for (const char* edge : {"left", "right", "top", "bottom"})
        side += std::string("<") + edge + " style=\"thin\"><color rgb=\"FF000000\"/></" + edge + ">";
    x += "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border><border>" + side +
         "<diagonal/></border></borders>";
    x += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    // The cellXfs order fixes the indexes: 0 is the default, 1 is the header and 2 is the body.
    // Reordering these entries breaks kHeaderStyle and kBodyStyle.
    x += "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    x += cellXf(1, 2, true);   // kHeaderStyle
    x += cellXf(2, 0, false);  // kBodyStyle
    x += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
         "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
    return x;
}

}  // namespace

// The vector order is the order in which the parts are written. The sheet part (kSheetPartName) is
// not among them.
std::vector<BookPart> XlsxBookParts(const SheetFormat& format, std::time_t now)
{
    std::vector<BookPart> parts;
    parts.push_back({"[Content_Types].xml", contentTypes()});
    parts.push_back({"_rels/.rels", packageRels()});
    parts.push_back({"docProps/app.xml", appProperties()});
    parts.push_back({"docProps/core.xml", coreProperties(now)});
    parts.push_back({"xl/workbook.xml", workbook()});
    parts.push_back({"xl/_rels/workbook.xml.rels", workbookRels()});
    parts.push_back({"xl/styles.xml", styles(format)});
    return parts;
}

// Uses base 26 with digits 1 to 26 and no zero. For 26, c = 27 gives 'A', then c = 1 gives another
// 'A', so the result is "AA". For 0, c = 1 gives "A". A column below 0 gives an empty name.
std::string XlsxColumnName(int column)
{
    std::string name;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
    return name;
}

// Dividing by 256 turns width units back into characters: 18 becomes 4790 / 256 = 18.7109375.
double XlsxStoredWidth(double characters)
{
    return StoredWidthUnits(characters) / 256.0;
}

// to_chars with no format writes the shortest text that reads back to the same double. 32 bytes is
// enough for any double.
std::string XlsxNumber(double value)
{
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

std::string XlsxSheetHead(const SheetFormat& format, int columns, int64_t rows, int wideColumns)
{
    // A single cell, or an empty sheet, stays "A1". Otherwise the range runs to the last column's
    // letters and the row count: 3 columns by 10 rows gives "A1:C10". With 0 columns and several
    // rows, column A is used.
    std::string range = "A1";
    if (rows > 0 && (columns > 1 || rows > 1))
        range += ":" + XlsxColumnName(columns > 0 ? columns - 1 : 0) + std::to_string(rows);
    const std::string height = XlsxNumber(format.rowHeight);
    const std::string style = std::to_string(kBodyStyle);
    std::string x = kXmlDeclaration;
    x += std::string("<worksheet xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">";
    x += "<dimension ref=\"" + range + "\"/>";
    x += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>";
    x += "<sheetFormatPr defaultRowHeight=\"" + height + "\" customHeight=\"1\"/>";
    x += "<cols>";
    // The two ranges together cover all 16384 columns, and each is styled kBodyStyle so empty
    // cells still show the format. For wideColumns 3 the ranges are 1–3 at the header width and
    // 4–16384 at kDefaultColumnWidth. If wideColumns is 16384 or more, only the first range is
    // written.
    if (wideColumns > 0)
        x += "<col min=\"1\" max=\"" + std::to_string(wideColumns) + "\" width=\"" +
             XlsxNumber(XlsxStoredWidth(format.headerColumnWidth)) + "\" style=\"" + style +
             "\" customWidth=\"1\"/>";
    if (wideColumns < kXlsxMaxColumns)
        x += "<col min=\"" + std::to_string(wideColumns + 1) + "\" max=\"" + std::to_string(kXlsxMaxColumns) +
             "\" width=\"" + XlsxNumber(XlsxStoredWidth(kDefaultColumnWidth)) + "\" style=\"" + style + "\"/>";
    x += "</cols><sheetData>";
    return x;
}

// Closes the sheetData that XlsxSheetHead opened. The page margins are fixed.
std::string XlsxSheetTail()
{
    return "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
           "footer=\"0.3\"/></worksheet>";
}

}  // namespace vornicle::workbook
