#!/usr/bin/env bash
# Seed inputs for the fuzz targets: the test fixtures, plus every xlsx fixture
# re-packed with stored (uncompressed) parts so mutations reach the XML.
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
mkdir -p "$out/xlsx" "$out/xls"
cp "$data"/*.xls "$out/xls/"
cp "$data"/*.xlsx "$out/xlsx/"
/usr/bin/python3 - "$data" "$out/xlsx" <<'PY'
import os, sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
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
    except (zipfile.BadZipFile, OSError):
        pass
PY
