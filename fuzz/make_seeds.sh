#!/usr/bin/env bash
# Seed inputs for the fuzz targets: the test fixtures, plus every xlsx fixture
# re-packed with stored (uncompressed) parts so mutations reach the XML, a
# stored workbook whose sheet takes the XML forms the scanner must know, and
# (for fuzz_xml_scan, in DIR/xml) the XML parts of the fixtures, each behind
# the byte that picks the chunk size.
#
# The hostile fixtures among them (tests/data/make_read_fixtures.py, make_hostile)
# and what the operator is told about each:
#
# | file                         | what it is                                         | the reader's answer                        |
# |------------------------------|----------------------------------------------------|--------------------------------------------|
# | read_sst_repeat.xlsx   2.5 KB | 301 cells all pointing at one 1 MB shared string   | 工作簿超出读取限制：单元格文本总量超过256MB… |
# | read_sst_repeat.xls    150 KB | 1,400 cells pointing at one 65,535-character string | the same                                   |
# | read_styles_many.xlsx   34 KB | 200,000 number formats x 200,000 cell formats      | read (in linear time)                      |
# | read_many_sheets.xlsx   33 KB | 50,000 chart sheets before the worksheet           | read (relationships looked up by id)       |
# | read_bomb_sheet.xlsx    21 KB | a worksheet that inflates 1,000 times to 20 MB     | 工作簿超出读取限制：…压缩比异常（疑似压缩炸弹） |
# | read_bomb_sst.xlsx      21 KB | the same in the shared strings                     | the same                                   |
# | read_lying_size.xlsx    24 KB | a part holding more than its declared size         | 文件已损坏：校验和不符                       |
# | read_formulas_no_result.xlsx  | formulas never calculated                          | read as empty, counted (3)                 |
# | read_biff4.xls, read_biff2.xls | Excel 4.0 / 2.x worksheets without a container     | read                                       |
# | read_biff4_workbook.xls       | an Excel 4.0 workbook                              | Excel 4.0及更早的格式，请另存为xlsx          |
set -euo pipefail
out=${1:?usage: make_seeds.sh DIR}
data=$(cd "$(dirname "$0")/../tests/data" && pwd)
mkdir -p "$out/xlsx" "$out/xls" "$out/xml"
cp "$data"/*.xls "$out/xls/"
cp "$data"/*.xlsx "$out/xlsx/"
/usr/bin/python3 - "$data" "$out/xlsx" "$out/xml" <<'PY'
import os, sys, zipfile
src, dst, xmldst = sys.argv[1], sys.argv[2], sys.argv[3]

SHEET = (b'\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
         b'<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
         b'<x:sheetData><!-- c --><?pi d?>\n'
         b'<x:row r="1"><x:c t=\'s\' r = "A1"><x:v>0</x:v></x:c><x:c r="B1"/>'
         b'<x:c r="C1" t="inlineStr"><x:is><x:r><x:t xml:space="preserve">a &lt;&#x4E2D;&#128512;</x:t></x:r>'
         b'<x:r><x:t><![CDATA[<b>]]></x:t></x:r><x:rPh><x:t>p</x:t></x:rPh></x:is></x:c>'
         b'<x:c r="D1" t="str"><x:f>A1</x:f><x:v>_x000D_&amp;</x:v></x:c><x:c r="E1" t="b"><x:v>1</x:v></x:c>'
         b'<x:c r="F1" t="e"><x:v>#N/A</x:v></x:c><x:c r="G1" s="1"><x:v>45413.5</x:v></x:c></x:row>\r\n'
         b'<x:row><x:c><x:v>1e3</x:v></x:c><x:c t="d"><x:v>2021-01-01T10:10:10</x:v></x:c></x:row>'
         b'</x:sheetData></x:worksheet>')
SST = (b'<?xml version="1.0"?>\n<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
       b'<si><r><t>ri</t></r><r><t xml:space="preserve">ch &amp; </t></r></si></sst>')
with zipfile.ZipFile(os.path.join(dst, "stored_xml_forms.xlsx"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("xl/workbook.xml", '<workbook xmlns:r="urn:r"><workbookPr date1904="0"/><sheets>'
               '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", '<Relationships>'
               '<Relationship Id="rId1" Type="urn:x/worksheet" Target="worksheets/sheet1.xml"/>'
               '<Relationship Id="rId2" Type="urn:x/sharedStrings" Target="sharedStrings.xml"/>'
               '<Relationship Id="rId3" Type="urn:x/styles" Target="styles.xml"/></Relationships>')
    z.writestr("xl/styles.xml", '<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>')
    z.writestr("xl/worksheets/sheet1.xml", SHEET)
    z.writestr("xl/sharedStrings.xml", SST)
# Packages whose sizes and offsets sit in ZIP64 fields (directory entries,
# local headers, a ZIP64 end record), one with a duplicated part name, and a
# sheet with lower-case references and hexadecimal character references.
import struct, zlib
def zip64_package(parts, central, local, end64):
    out, cdir = b"", b""
    for name, data in parts:
        name = name.encode()
        off, crc, n = len(out), zlib.crc32(data), len(data)
        lx = struct.pack("<HHQQ", 1, 16, n, n) if local else b""
        cx = struct.pack("<HHQQQ", 1, 24, n, n, off) if central else b""
        big = 0xFFFFFFFF
        out += struct.pack("<IHHHHHIIIHH", 0x04034b50, 45, 0, 0, 0, 0, crc, big if local else n,
                           big if local else n, len(name), len(lx)) + name + lx + data
        cdir += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 45, 45, 0, 0, 0, 0, crc, big if central else n,
                            big if central else n, len(name), len(cx), 0, 0, 0, 0, big if central else off) + name + cx
    at = len(out)
    out += cdir
    if end64:
        e = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, len(parts), len(parts), len(cdir), at)
        out += struct.pack("<IIQI", 0x07064b50, 0, e, 1)
        return out + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return out + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(parts), len(parts), len(cdir), at, 0)
CASE_SHEET = (b'<worksheet><sheetData><row r="1"><c r="b1" t="inlineStr"><is><t>&#x4e2d;&#x1f600;</t></is></c>'
              b'<c r="c1"><v>nan</v></c><c r="D1"><v>0x10</v></c><c r="e1"><v>1e999</v></c></row></sheetData></worksheet>')
PARTS = [("[Content_Types].xml", b'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
         ("xl/workbook.xml", b'<workbook xmlns:r="urn:r"><workbookPr date1904="true"/><sheets>'
                             b'<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'),
         ("xl/_rels/workbook.xml.rels", b'<Relationships><Relationship Id="rId1" Type="urn:x/worksheet" '
                                        b'Target="worksheets/sheet1.xml"/></Relationships>'),
         ("xl/worksheets/sheet1.xml", CASE_SHEET)]
for central, local, end64 in ((1, 0, 0), (0, 1, 0), (1, 1, 1)):
    with open(os.path.join(dst, "zip64_%d%d%d.xlsx" % (central, local, end64)), "wb") as f:
        f.write(zip64_package(PARTS, central, local, end64))
with open(os.path.join(dst, "duplicate_part.xlsx"), "wb") as f:
    f.write(zip64_package(PARTS + [("XL/worksheets/sheet1.xml", b"<worksheet/>")], 0, 0, 0))
for i, doc in enumerate([SHEET, SST]):
    for chunk in (0, 1, 7):
        with open(os.path.join(xmldst, "forms_%d_%d.xml" % (i, chunk)), "wb") as f:
            f.write(bytes([chunk]) + doc)
for name in os.listdir(src):
    if not name.endswith(".xlsx"):
        continue
    try:
        with zipfile.ZipFile(os.path.join(src, name)) as zin:
            if sum(i.file_size for i in zin.infolist()) > 256 * 1024:
                continue  # the bombs and expansions matter packed; stored they only slow the fuzzer
        with zipfile.ZipFile(os.path.join(src, name)) as zin, \
             zipfile.ZipFile(os.path.join(dst, "stored_" + name), "w", zipfile.ZIP_STORED) as zout:
            for info in zin.infolist():
                zout.writestr(info.filename, zin.read(info.filename))
                if info.filename.endswith(".xml") and info.file_size <= 64 * 1024:
                    part = info.filename.replace("/", "_")
                    with open(os.path.join(xmldst, name + "_" + part), "wb") as f:
                        f.write(b"\x05" + zin.read(info.filename))
    except (zipfile.BadZipFile, OSError):
        pass
PY
