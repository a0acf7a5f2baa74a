#!/usr/bin/env python3
"""Writes an xlsx whose sheet unpacks past 2^31 bytes, for bench/run.

usage: make_big_sheet.py OUT.xlsx ROWS   (700,000 rows: 2.3 GB unpacked, 0.7 GB packed)

Row r holds E<r> (inline text) in A, 3r in B and 120 numbers after it, one of
97 fixed sets, so the sheet packs about 3 times (far from the inflation limit)
and reading it to its last row checks every 64-bit count of the xlsx reader.
The sheet is written streaming, with ZIP64 sizes in its local header.
"""
import sys, zipfile, random
out, rows = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
tails = []
for k in range(97):
    cells = ''.join('<c><v>%d.%d</v></c>' % (rng.randrange(10**9), rng.randrange(1000)) for _ in range(120))
    tails.append(cells)
ct = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/></Types>')
rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
wb = ('<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
wbrels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
          '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
total = 0
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=1, allowZip64=True) as z:
    z.writestr('[Content_Types].xml', ct)
    z.writestr('_rels/.rels', rels)
    z.writestr('xl/workbook.xml', wb)
    z.writestr('xl/_rels/workbook.xml.rels', wbrels)
    with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:
        head = b'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
        f.write(head); total += len(head)
        buf = []
        for r in range(1, rows + 1):
            buf.append('<row r="%d"><c r="A%d" t="inlineStr"><is><t>E%07d</t></is></c><c r="B%d"><v>%d</v></c>%s</row>' % (r, r, r, r, r * 3, tails[r % 97]))
            if len(buf) == 2000:
                b = ''.join(buf).encode(); f.write(b); total += len(b); buf = []
        b = (''.join(buf) + '</sheetData></worksheet>').encode(); f.write(b); total += len(b)
print(total)  # the sheet's unpacked bytes
