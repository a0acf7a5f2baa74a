// Generates the benchmark data, the same bytes on every run:
//   consumption.xlsx   header + N rows (default 1,048,575, a full sheet), columns A..G:
//                      消费日期 (a real date, format yyyy/m/d), 时间 (text H:MM:SS),
//                      编号 (about half numbers, half text; a quarter text with leading zeros),
//                      姓名, 部门, 金额 (number), 类别
//   consumption.csv    the same rows as the texts an import reads from the sheet (date
//                      "yyyy/M/d", numbers as digits), comma-separated, header line, LF,
//                      UTF-8; no field holds a comma or quote, so nothing is quoted
//   consumption60k.xls the first 60,000 rows as an .xls (text cells), from our BIFF8 writer
//   personnel.xlsx/.csv M people (default 50,000): 编号, 姓名, 部门, 卡类别
// About 5% of the consumption rows repeat the number (and name, department) of an
// earlier row; the others have numbers of their own. The register holds people
// spread evenly over the consumption numbers, with the same names and departments.
//
// With --office it writes instead the same month and register the way
// spreadsheet applications save them (libxlsxwriter's constant-memory mode
// above writes every text inline):
//   office-consumption.xlsx  the same rows; every text cell (the header too) a
//                            shared string, the table xl/sharedStrings.xml holding
//                            each distinct text once with its count of uses; the
//                            date and the time number cells (the day's serial, the
//                            time as a fraction of a day) with a custom date format
//                            ("yyyy/m/d;@") and the built-in time format 21
//                            (h:mm:ss); the amount with "#,##0.00_ "; a styles part
//                            with 30 number formats and 40 cell formats; cell
//                            references, spans and the parts an office file carries
//                            (document properties, sheet view, column widths)
//   office-personnel.xlsx    the register in the same shape
// The texts the import reads from them are those of consumption.csv and
// personnel.csv. The parts are deflated by the project's zip writer (ISA-L,
// level 1; spreadsheet applications deflate harder, which changes the packed
// size, not the XML).
//
// usage: bench_generate [--rows N] [--people M] [--out DIR] [--office]
#include "exchange/export_list_view.h"
#include "lists/report_list.h"
#include "workbook/zip_writer.h"

#include <xlsxwriter.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Scrambles a 64-bit value so that neighbouring inputs such as row numbers give unrelated hashes.
// Being pure arithmetic, it gives every run the same data. Callers use distinct multipliers and
// offsets (i*7+1, r*13+5) for people and for rows.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马",
                                 "朱", "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许",
                                 "韩", "冯", "邓", "曹", "彭", "曾", "肖", "田", "董", "袁", "潘", "于", "蒋",
                                 "蔡", "余", "杜", "叶", "程", "苏", "魏", "吕", "丁", "任", "沈", "欧阳", "司马"};
const char* const kGiven[] = {"伟", "芳", "娜", "秀", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳",
                              "杰", "娟", "涛", "明", "超", "兰", "霞", "平", "刚", "桂", "英", "华", "文",
                              "玉", "萍", "红", "鹏", "辉", "建", "国", "晨", "宇", "浩", "欣", "怡", "博",
                              "婷", "雪", "琳", "海", "峰", "波", "斌", "凯", "佳", "俊", "志", "子", "梓"};
const char* const kDepartments[] = {
    "财务部",   "人力资源部", "行政部",   "采购部",   "销售一部", "销售二部", "市场部",   "研发中心",
    "质量部",   "生产一车间", "生产二车间", "生产三车间", "仓储物流部", "设备部", "安全环保部", "信息中心",
    "法务部",   "审计部",   "客服中心", "工程部",   "总经理办公室", "党群工作部", "后勤保障部", "培训中心",
    "技术部",   "检验科",   "包装车间", "装配车间", "模具车间", "动力车间", "计划部",   "项目管理部",
    "国际业务部", "品牌部",   "电商部",   "研究院",   "实验室",   "保卫部",   "食堂",     "宿舍管理处"};
const char* const kCategories[] = {"早餐", "午餐", "晚餐", "夜宵", "超市", "水果"};
const char* const kCardTypes[] = {"员工卡", "临时卡", "管理卡", "访客卡"};

// Picks the entry at h modulo the array's length. Callers shift h to use different bits for each
// choice, e.g. the surname from the low bits and the department from bit 32 up.
template <size_t N>
const char* pick(const char* const (&list)[N], uint64_t h)
{
    return list[h % N];
}

struct Person {
    std::string number;
    bool numeric;  // stored as a number in the sheet
    std::string name;
    std::string department;
};

Person person(int64_t i)
{
    // Everything about a person derives from i alone, so calling person(i) twice gives the
    // identical number, name and department.
    const uint64_t h = mix(static_cast<uint64_t>(i) * 7 + 1);
    Person p;
    const std::string base = std::to_string(1000000 + i);
    // The number's form follows i modulo 4. For example, i=4 gives the text "001000004", i=6 the
    // text "1000006", and odd i the number 1000005. So half the people are numbers, a quarter
    // plain text and a quarter zero-padded text.
    switch (i % 4) {
    case 0: p.number = "00" + base; p.numeric = false; break;
    case 2: p.number = base; p.numeric = false; break;
    default: p.number = base; p.numeric = true; break;
    }
    p.name = std::string(pick(kSurnames, h)) + pick(kGiven, h >> 8);
    // The third character is added when (h>>16)%3 is nonzero, so about two thirds of the names
    // have two given characters.
    if ((h >> 16) % 3 != 0)
        p.name += pick(kGiven, h >> 24);
    p.department = pick(kDepartments, h >> 32);
    return p;
}

struct Row {
    int day;  // 1..31 of May 2024
    std::string time;
    Person who;
    double amount;
    const char* category;
};

Row consumptionRow(int64_t r, int64_t rows)
{
    const uint64_t h = mix(static_cast<uint64_t>(r) * 13 + 5);
    Row row;
    // Days rise with r in equal blocks. With 1,048,575 rows, r=0 gives day 1 and the last row,
    // r=1,048,574, gives 1 + 32,505,794/1,048,575 = 1 + 30 = 31.
    row.day = static_cast<int>(1 + r * 31 / rows);
    // The seconds run from 21,600 to 79,199, so the times range from 6:00:00 to 21:59:59, with the
    // hour unpadded.
    const int seconds = static_cast<int>(6 * 3600 + h % (16 * 3600));
    char t[16];
    std::snprintf(t, sizeof t, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    row.time = t;
    // About 5% of the rows reuse an earlier row's person.
    const int64_t who = (r > 0 && (h >> 20) % 100 < 5) ? static_cast<int64_t>((h >> 28) % static_cast<uint64_t>(r)) : r;
    // A repeating row's index lies below r, and person() is pure, so it takes exactly that earlier
    // row's number, name and department. The r > 0 test keeps the modulo off zero.
    row.who = person(who);
    // Amounts are halves from 0.5 to 30; for example, (h>>40)%60 = 24 gives 12.5. Halves are exact
    // in binary, so the printed text stays short.
    row.amount = static_cast<double>((h >> 40) % 60 + 1) * 0.5;
    row.category = pick(kCategories, h >> 48);
    return row;
}

std::string amountText(double v)
{
    char b[32];
    // %.15g prints 12.5 as "12.5" and 30.0 as "30". The same text goes into the CSV, the .xls list
    // and the office sheet's amount cell.
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

// Reports a libxlsxwriter failure with the step's name and the library's message. Callers chain it
// with || so the first failure stops the writing.
bool check(lxw_error e, const char* what)
{
    if (e != LXW_NO_ERROR) {
        std::fprintf(stderr, "bench_generate: %s: %s\n", what, lxw_strerror(e));
        return false;
    }
    return true;
}

// Holds one libxlsxwriter workbook, its only sheet and the yyyy/m/d format used by the consumption
// dates.
struct Sheet {
    lxw_workbook* book = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_format* date = nullptr;
};

bool openBook(Sheet& s, const std::string& path, const std::string& tmpDir, const std::vector<const char*>& titles)
{
    lxw_workbook_options options = {};
    // In constant-memory mode, libxlsxwriter streams rows to temporary files in tmpdir, which
    // keeps memory flat for a million rows. In return, rows must be written in ascending order, so
    // the header goes to row 0 first and callers continue from row 1.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpDir.c_str());
    s.book = workbook_new_opt(path.c_str(), &options);
    if (!s.book)
        return false;
    s.sheet = workbook_add_worksheet(s.book, nullptr);
    s.date = workbook_add_format(s.book);
    format_set_num_format(s.date, "yyyy/m/d");
    for (size_t c = 0; c < titles.size(); ++c) {
        if (!check(worksheet_write_string(s.sheet, 0, static_cast<lxw_col_t>(c), titles[c], nullptr), "header"))
            return false;
    }
    return true;
}

bool writeNumber(lxw_worksheet* sheet, lxw_row_t r, lxw_col_t c, const Person& p)
{
    // A numeric person's number is written as its value, so "1000001" becomes 1000001.0. The text
    // forms stay strings, so leading zeros as in "001000004" survive.
    return p.numeric ? check(worksheet_write_number(sheet, r, c, std::strtod(p.number.c_str(), nullptr), nullptr),
                             "number")
                     : check(worksheet_write_string(sheet, r, c, p.number.c_str(), nullptr), "number text");
}

// The register's k-th entry: people spread evenly over the consumption rows'
// own numbers, and a card type.
Person registerEntry(int64_t k, int64_t rows, int64_t people, const char*& card)
{
    // The spacing of entries over the consumption indexes. It is at least 1 because main keeps
    // people at or below rows.
    const int64_t step = rows / people;
    // About 70% of entries (mix(k)%10 < 7) get the first card type. The rest pick by mix(k)%4,
    // which can also land on the first.
    card = pick(kCardTypes, mix(static_cast<uint64_t>(k)) % 10 < 7 ? 0 : mix(static_cast<uint64_t>(k)));
    // Adding k%4 makes the number form vary from entry to entry instead of following the spacing.
    // With 1,048,575 rows and 50,000 people, step is 20 and k=3 gives 62+3=65. The offset applies
    // only when step ≥ 4, since the floors then grow by at least 4 per k, which keeps the indexes
    // distinct, ascending and below rows.
    return person(k * rows / people + (step >= 4 ? k % 4 : 0));
}

// --- the office shape ---------------------------------------------------------

std::string xmlEscaped(const std::string& text)
{
    // Escapes &, <, > and " for element text. Only the shared strings pass through here; every
    // other text in these parts is fixed.
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Cell references use a single letter, so a sheet can have at most 26 columns; the two sheets here
// use 7 and 4.
const char* const kColumnLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The cell formats the office sheets use (indexes into cellXfs below).
constexpr int kXfHeader = 1;
// Each of these indexes must stay below the 40 entries that officeStyles writes.
constexpr int kXfDate = 23;
constexpr int kXfTime = 24;
constexpr int kXfAmount = 31;

std::string officeStyles()
{
    // 30 custom formats as a Chinese office's workbooks collect them: dates,
    // times, amounts, percentages, texts.
    const char* const codes[] = {
        "yyyy/m/d;@", "h:mm:ss;@", "#,##0.00_ ", "0.00_);[Red]\\(0.00\\)", "yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;;@",
        "[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", "0_ ", "mm/dd/yy;@", "&quot;¥&quot;#,##0.00;&quot;¥&quot;\\-#,##0.00",
        "0.0%", "yyyy\\-mm\\-dd", "[$-F400]h:mm:ss\\ AM/PM", "h&quot;时&quot;mm&quot;分&quot;ss&quot;秒&quot;;@",
        "#,##0_ ", "0.000_ ", "yyyy/mm/dd\\ hh:mm:ss", "m&quot;月&quot;d&quot;日&quot;;@", "[DBNum1][$-804]General",
        "0.00%", "#,##0.00_);[Red]\\(#,##0.00\\)", "yyyy&quot;年&quot;m&quot;月&quot;;@", "[h]:mm:ss", "mm:ss.0",
        "0.00E+00", "# ?/?", "&quot;¥&quot;#,##0;[Red]&quot;¥&quot;\\-#,##0", "000000", "@", "yy/m/d", "hh:mm;@"};
    // The 30 codes get ids 176 to 205. Their quotes are already escaped as &quot; because each
    // code goes into an attribute unchanged.
    constexpr int kCodes = sizeof codes / sizeof codes[0];
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"x14ac\" "
                    "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\">";
    s += "<numFmts count=\"" + std::to_string(kCodes) + "\">";
    for (int i = 0; i < kCodes; ++i)
        s += "<numFmt numFmtId=\"" + std::to_string(176 + i) + "\" formatCode=\"" + codes[i] + "\"/>";
    // Writes two fonts, 0 regular and 1 bold; only the kXfHeader entry selects font 1.
    s += "</numFmts>"
         "<fonts count=\"2\" x14ac:knownFonts=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"等线\"/>"
         "<family val=\"2\"/><charset val=\"134\"/><scheme val=\"minor\"/></font><font><b/><sz val=\"11\"/>"
         "<color theme=\"1\"/><name val=\"等线\"/><family val=\"3\"/><charset val=\"134\"/><scheme val=\"minor\"/></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/>"
         "</fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\">"
         "<alignment vertical=\"center\"/></xf></cellStyleXfs>";
    // 40 cell formats: general, the bold header, then the built-in and custom
    // formats in turn; the sheets use kXfDate, kXfTime, kXfAmount.
    constexpr int kXfs = 40;
    s += "<cellXfs count=\"" + std::to_string(kXfs) + "\">";
    // Apart from the three pinned entries, the formats are filler. For example, i=2 gets built-in
    // 10, i=3 gets 176+21=197 and i=6 gets 176+12=188. For i=10 and i=20 the result is 0, which
    // writes no applyNumberFormat.
    for (int i = 0; i < kXfs; ++i) {
        int fmt = 0;
        if (i == kXfDate)
            fmt = 176;  // yyyy/m/d;@
        else if (i == kXfTime)
            fmt = 21;  // h:mm:ss
        else if (i == kXfAmount)
            fmt = 178;  // #,##0.00_
        else if (i >= 2)
            fmt = i % 3 == 0 ? 176 + (i * 7) % kCodes : (i * 5) % 50;
        s += "<xf numFmtId=\"" + std::to_string(fmt) + "\" fontId=\"" + (i == kXfHeader ? "1" : "0") +
             "\" fillId=\"0\" borderId=\"0\" xfId=\"0\"" + (fmt ? " applyNumberFormat=\"1\"" : "") +
             (i == kXfHeader ? " applyFont=\"1\"" : "") + "><alignment vertical=\"center\"/></xf>";
    }
    // One cell style, the default, which every cellXfs entry points at through xfId 0.
    s += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"常规\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" "
         "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
    return s;
}

// One workbook of one sheet, written as an office saves it: the sheet's
// rows streamed into the zip, the shared strings and the styles after it.
class OfficeBook {
public:
    // Writes the package's fixed parts whole, then opens sheet1.xml as a streamed part and writes
    // its head. Rows go into that part until close(), which must follow to end it and add the
    // styles and shared strings. rows includes the header, so 1,048,576 rows over 7 columns give
    // the dimension A1:G1048576.
    bool open(const std::string& path, int columns, int64_t rows)
    {
        path_ = path;
        columns_ = columns;
        if (!ok(zip_.open(path)))
            return false;
        const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
        // The bottom-right cell of the dimension: the last column's letter followed by the row
        // count.
        const std::string last = std::string(1, kColumnLetters[columns - 1]) + std::to_string(rows);
        std::string sheet = head +
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
            "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"x14ac xr xr2 xr3\" "
            "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" "
            "xmlns:xr=\"http://schemas.microsoft.com/office/spreadsheetml/2014/revision\" "
            "xmlns:xr2=\"http://schemas.microsoft.com/office/spreadsheetml/2015/revision2\" "
            "xmlns:xr3=\"http://schemas.microsoft.com/office/spreadsheetml/2016/revision3\" "
            "xr:uid=\"{00000000-0001-0000-0000-000000000000}\">"
            "<dimension ref=\"A1:" + last + "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
            "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/></sheetView></sheetViews>"
            "<sheetFormatPr defaultRowHeight=\"14.25\" x14ac:dyDescent=\"0.2\"/><cols>"
            "<col min=\"1\" max=\"1\" width=\"11.625\" style=\"" + std::to_string(kXfDate) + "\" customWidth=\"1\"/>"
            "<col min=\"2\" max=\"" + std::to_string(columns) + "\" width=\"10.5\" customWidth=\"1\"/></cols><sheetData>";
        // The content types list styles.xml and sharedStrings.xml, which close() adds later. The
        // && chain stops at the first part that fails.
        return ok(zip_.addPart("[Content_Types].xml", contentTypes(head))) &&
               ok(zip_.addPart("_rels/.rels", head +
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
                   "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                   "</Relationships>")) &&
               ok(zip_.addPart("docProps/app.xml", head +
                   "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                   "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
                   "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
                   "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>工作表</vt:lpstr></vt:variant>"
                   "<vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"1\" "
                   "baseType=\"lpstr\"><vt:lpstr>Sheet1</vt:lpstr></vt:vector></TitlesOfParts><LinksUpToDate>false</LinksUpToDate>"
                   "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged><AppVersion>16.0300</AppVersion></Properties>")) &&
               ok(zip_.addPart("docProps/core.xml", head +
                   "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                   "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                   "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                   "<dc:creator>财务部</dc:creator><cp:lastModifiedBy>财务部</cp:lastModifiedBy>"
                   "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-06-01T01:02:03Z</dcterms:created>"
                   "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-06-03T04:05:06Z</dcterms:modified></cp:coreProperties>")) &&
               ok(zip_.addPart("xl/workbook.xml", head +
                   "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                   "<fileVersion appName=\"xl\" lastEdited=\"7\" lowestEdited=\"7\" rupBuild=\"27328\"/>"
                   "<workbookPr defaultThemeVersion=\"166925\"/><bookViews><workbookView xWindow=\"-120\" yWindow=\"-120\" "
                   "windowWidth=\"29040\" windowHeight=\"15840\"/></bookViews><sheets><sheet name=\"Sheet1\" sheetId=\"1\" "
                   "r:id=\"rId1\"/></sheets><calcPr calcId=\"191029\"/></workbook>")) &&
               ok(zip_.addPart("xl/_rels/workbook.xml.rels", head +
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
                   "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                   "</Relationships>")) &&
               ok(zip_.beginPart("xl/worksheets/sheet1.xml")) && ok(zip_.write(sheet));
    }

    // Row r (1-based) begins; cells follow in column order.
    void beginRow(int64_t r)
    {
        // row_ keeps the row number as text for each cell's reference, e.g. "C5".
        row_ = std::to_string(r);
        buffer_ += "<row r=\"" + row_ + "\" spans=\"1:" + std::to_string(columns_) + "\"";
        // Row 1 carries style 1, the bold header format, for the whole row.
        buffer_ += r == 1 ? " s=\"1\" customFormat=\"1\" x14ac:dyDescent=\"0.2\">" : " x14ac:dyDescent=\"0.2\">";
    }
    void text(int column, const std::string& value, int xf = 0)
    {
        cellStart(column, xf);
        // The cell holds the shared string's id, not the text. For example, the first text ever
        // added gets id 0.
        buffer_ += " t=\"s\"><v>" + std::to_string(shared(value)) + "</v></c>";
    }
    // value: the number as the cell stores it.
    void number(int column, const std::string& value, int xf = 0)
    {
        cellStart(column, xf);
        // The value is written as given, so callers pass text already in spreadsheet form, e.g.
        // "0.25" for a time.
        buffer_ += "><v>" + value + "</v></c>";
    }
    bool endRow()
    {
        buffer_ += "</row>";
        // Rows gather in buffer_ and go to the zip once it reaches 1 MiB (1,048,576 bytes), so the
        // zip sees few large writes. The buffer is cleared even when the write fails.
        if (buffer_.size() < (size_t(1) << 20))
            return true;
        const bool written = ok(zip_.write(buffer_));
        buffer_.clear();
        return written;
    }

    bool close()
    {
        // Appends the sheet's tail to the rows still buffered, so one write sends both.
        buffer_ += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                   "footer=\"0.3\"/><pageSetup paperSize=\"9\" orientation=\"portrait\" r:id=\"rId1\"/></worksheet>";
        // The shared strings come last because they need every row's texts first.
        if (!ok(zip_.write(buffer_)) || !ok(zip_.endPart()) || !ok(zip_.addPart("xl/styles.xml", officeStyles())))
            return false;
        // count is every use of a shared string, and uniqueCount the distinct ones. For example, 7
        // header titles plus one row with 5 texts give a count of 12.
        std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                          std::to_string(uses_) + "\" uniqueCount=\"" + std::to_string(strings_.size()) + "\">";
        // Ids follow the order of first use, so listing strings_ in order puts each text at the
        // index its cells reference.
        for (const std::string* s : strings_)
            sst += "<si><t>" + xmlEscaped(*s) + "</t><phoneticPr fontId=\"1\" type=\"noConversion\"/></si>";
        sst += "</sst>";
        return ok(zip_.addPart("xl/sharedStrings.xml", sst)) && ok(zip_.finish());
    }

private:
    static std::string contentTypes(const std::string& head)
    {
        return head +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
            "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
            "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
            "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
            "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
            "</Types>";
    }
    void cellStart(int column, int xf)
    {
        buffer_ += "<c r=\"";
        buffer_ += kColumnLetters[column];
        buffer_ += row_ + "\"";
        if (xf)
            buffer_ += " s=\"" + std::to_string(xf) + "\"";
    }
    // A text seen before keeps its first id, and a new one gets the current count as its id.
    // strings_ may point at the map's keys because unordered_map rehashing never moves its
    // elements.
    uint32_t shared(const std::string& value)
    {
        ++uses_;
        const auto [it, added] = ids_.emplace(value, static_cast<uint32_t>(strings_.size()));
        if (added)
            strings_.push_back(&it->first);
        return it->second;
    }
    // Reads a nonzero result as an errno value for the message; 0 means success.
    bool ok(int error)
    {
        if (error == 0)
            return true;
        std::fprintf(stderr, "bench_generate: %s: %s\n", path_.c_str(), std::strerror(error));
        return false;
    }

    vornicle::workbook::ZipWriter zip_;
    std::string path_;
    int columns_ = 0;
    std::string row_;
    // Sheet XML built by the row methods and not yet written to the zip.
    std::string buffer_;
    std::unordered_map<std::string, uint32_t> ids_;
    std::vector<const std::string*> strings_;  // by id
    // Counts every text cell, shared or repeated, for the sst count attribute.
    uint64_t uses_ = 0;
};

// The time "H:MM:SS" as the fraction of a day a spreadsheet stores.
std::string timeSerial(const std::string& time)
{
    int h = 0, m = 0, sec = 0;
    // Fields that fail to parse stay 0.
    std::sscanf(time.c_str(), "%d:%d:%d", &h, &m, &sec);
    char b[32];
    // "6:00:00" gives 21,600/86,400 = 0.25. %.17g prints enough digits for the double to read back
    // unchanged, which matters for times like "12:00:01" that have no short decimal.
    std::snprintf(b, sizeof b, "%.17g", (h * 3600 + m * 60 + sec) / 86400.0);
    return b;
}

int writeOffice(const std::string& out, int64_t rows, int64_t people)
{
    // c is the consumption workbook and p the register. Each is opened, filled and closed before
    // the next one starts.
    OfficeBook c;
    const std::vector<std::string> titles = {"消费日期", "时间", "编号", "姓名", "部门", "金额", "类别"};
    // rows + 1 counts the header row into the sheet's dimension.
    if (!c.open(out + "/office-consumption.xlsx", 7, rows + 1))
        return 1;
    c.beginRow(1);
    for (size_t k = 0; k < titles.size(); ++k)
        c.text(static_cast<int>(k), titles[k], kXfHeader);
    if (!c.endRow())
        return 1;
    for (int64_t r = 0; r < rows; ++r) {
        const Row row = consumptionRow(r, rows);
        // Data rows start at 2 because the header is row 1.
        c.beginRow(r + 2);
        // The day's serial is 45412 plus the day, so day 31 gives 45443.
        c.number(0, std::to_string(45412 + row.day), kXfDate);  // 45413: 2024-05-01
        c.number(1, timeSerial(row.time), kXfTime);
        // Numeric numbers go in as their digits; text ones become shared strings, so leading zeros
        // stay.
        if (row.who.numeric)
            c.number(2, row.who.number);
        else
            c.text(2, row.who.number);
        c.text(3, row.who.name);
        c.text(4, row.who.department);
        c.number(5, amountText(row.amount), kXfAmount);
        c.text(6, row.category);
        if (!c.endRow())
            return 1;
    }
    if (!c.close())
        return 1;

    OfficeBook p;
    if (!p.open(out + "/office-personnel.xlsx", 4, people + 1))
        return 1;
    p.beginRow(1);
    int k = 0;
    for (const char* title : {"编号", "姓名", "部门", "卡类别"})
        p.text(k++, title, kXfHeader);
    if (!p.endRow())
        return 1;
    for (int64_t e = 0; e < people; ++e) {
        const char* card = nullptr;
        // Uses the same registerEntry as the plain path, so each entry's number, name, department
        // and card match personnel.csv.
        const Person who = registerEntry(e, rows, people, card);
        p.beginRow(e + 2);
        if (who.numeric)
            p.number(0, who.number);
        else
            p.text(0, who.number);
        p.text(1, who.name);
        p.text(2, who.department);
        p.text(3, card);
        if (!p.endRow())
            return 1;
    }
    if (!p.close())
        return 1;
    std::printf("wrote %lld consumption rows and %lld people as an office saves them to %s\n",
                static_cast<long long>(rows), static_cast<long long>(people), out.c_str());
    return 0;
}

// The first "name value" pair wins, and a name given as the last argument has no value and is
// skipped. atoll gives 0 for non-numbers, which main then rejects; for example, "--rows 1000"
// gives 1000.
int64_t argValue(int argc, char** argv, const char* name, int64_t fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoll(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t rows = argValue(argc, argv, "--rows", 1048575);
    const int64_t people = argValue(argc, argv, "--people", 50000);
    std::string out = "bench/out";
    bool office = false;
    // When --out is given more than once, the last one wins; --office counts wherever it appears.
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
        office = office || std::strcmp(argv[i], "--office") == 0;
    }
    // 1,048,575 data rows plus the header fill an xlsx sheet's 1,048,576 rows. Keeping people at
    // or below rows keeps registerEntry's step at least 1.
    if (rows < 1 || rows > 1048575 || people < 1 || people > rows) {
        std::fprintf(stderr, "usage: bench_generate [--rows 1..1048575] [--people 1..rows] [--out DIR] [--office]\n");
        return 2;
    }
    // Creates any missing parents and does nothing when out already exists; it throws if it cannot
    // create them.
    std::filesystem::create_directories(out);
    // --office writes only the two office workbooks, none of the plain outputs.
    if (office)
        return writeOffice(out, rows, people);

    // Consumption.
    Sheet s;
    // tmpDir is out itself, so the constant-memory temporary files sit beside the outputs.
    if (!openBook(s, out + "/consumption.xlsx", out, {"消费日期", "时间", "编号", "姓名", "部门", "金额", "类别"}))
        return 1;
    std::ofstream csv(out + "/consumption.csv", std::ios::binary);
    csv << "消费日期,时间,编号,姓名,部门,金额,类别\n";
    vornicle::ReportList xlsRows({{"消费日期", 0}, {"时间", 0}, {"编号", 0}, {"姓名", 0}, {"部门", 0}, {"金额", 0},
                                  {"类别", 0}});
    // The .xls takes 60,000 rows, or all of them when there are fewer.
    const int64_t xlsCount = std::min<int64_t>(rows, 60000);
    std::string line;
    for (int64_t r = 0; r < rows; ++r) {
        const Row row = consumptionRow(r, rows);
        // Sheet rows are 0-based with the header at 0, so data row r goes to sheet row r+1.
        const auto sr = static_cast<lxw_row_t>(r + 1);
        // The date is midnight of the day, shown through s.date's yyyy/m/d format.
        lxw_datetime date = {2024, 5, row.day, 0, 0, 0};
        if (!check(worksheet_write_datetime(s.sheet, sr, 0, &date, s.date), "date") ||
            !check(worksheet_write_string(s.sheet, sr, 1, row.time.c_str(), nullptr), "time") ||
            !writeNumber(s.sheet, sr, 2, row.who) ||
            !check(worksheet_write_string(s.sheet, sr, 3, row.who.name.c_str(), nullptr), "name") ||
            !check(worksheet_write_string(s.sheet, sr, 4, row.who.department.c_str(), nullptr), "department") ||
            !check(worksheet_write_number(s.sheet, sr, 5, row.amount, nullptr), "amount") ||
            !check(worksheet_write_string(s.sheet, sr, 6, row.category, nullptr), "category"))
            return 1;
        // The CSV date uses the same unpadded day, matching the text an import reads from the
        // yyyy/m/d cell.
        const std::string dateText = "2024/5/" + std::to_string(row.day);
        const std::string amount = amountText(row.amount);
        line.clear();
        line.append(dateText).append(",").append(row.time).append(",").append(row.who.number).append(",");
        line.append(row.who.name).append(",").append(row.who.department).append(",").append(amount).append(",");
        line.append(row.category).append("\n");
        csv << line;
        // Only rows below xlsCount enter the list, holding the same texts as the CSV line.
        if (r < xlsCount)
            xlsRows.appendRow(std::vector<std::string>{dateText, row.time, row.who.number, row.who.name,
                                                       row.who.department, amount, row.category});
    }
    csv.close();
    // Testing the stream after close catches a failed open or a failed write. workbook_close is
    // what writes out consumption.xlsx.
    if (!csv || !check(workbook_close(s.book), "consumption.xlsx"))
        return 1;

    // The .xls comes from the project's list export, fed with the CSV's own texts and
    // "|"-separated titles.
    const vornicle::ExportResult xls =
        vornicle::ExportListView(xlsRows, out + "/consumption60k.xls", "消费日期|时间|编号|姓名|部门|金额|类别");
    if (!xls.ok) {
        std::fprintf(stderr, "bench_generate: consumption60k.xls: %s\n", xls.error.text().c_str());
        return 1;
    }

    // Personnel: people spread evenly over the consumption rows' own numbers.
    Sheet p;
    if (!openBook(p, out + "/personnel.xlsx", out, {"编号", "姓名", "部门", "卡类别"}))
        return 1;
    std::ofstream pcsv(out + "/personnel.csv", std::ios::binary);
    pcsv << "编号,姓名,部门,卡类别\n";
    for (int64_t k = 0; k < people; ++k) {
        const char* card = nullptr;
        const Person who = registerEntry(k, rows, people, card);
        // Register entries go to sheet rows 1 and up, under the header in row 0.
        const auto sr = static_cast<lxw_row_t>(k + 1);
        if (!writeNumber(p.sheet, sr, 0, who) ||
            !check(worksheet_write_string(p.sheet, sr, 1, who.name.c_str(), nullptr), "name") ||
            !check(worksheet_write_string(p.sheet, sr, 2, who.department.c_str(), nullptr), "department") ||
            !check(worksheet_write_string(p.sheet, sr, 3, card, nullptr), "card"))
            return 1;
        // The CSV gets the number as its text, so the zero-padded numbers keep their leading zeros
        // here too.
        pcsv << who.number << "," << who.name << "," << who.department << "," << card << "\n";
    }
    pcsv.close();
    if (!pcsv || !check(workbook_close(p.book), "personnel.xlsx"))
        return 1;
    std::printf("wrote %lld consumption rows and %lld people to %s\n", static_cast<long long>(rows),
                static_cast<long long>(people), out.c_str());
    return 0;
}
