#!/usr/bin/env bash
# The Windows vornicle-cli.exe (under wine) and the Linux vornicle-cli give
# the same bytes on the same workbooks: every step a script of the office
# runs, each on a data directory of its own, compared output for output;
# the exports compared cell for cell (the text ones byte for byte; the
# workbooks' cells as python3-openpyxl and python3-xlrd read them, an xlsx's
# creation time aside).
#
# usage: windows_same_bytes_test.sh LINUX_CLI WINDOWS_CLI TEST_DATA
set -euo pipefail
LINUX=$(readlink -f "$1")
WINDOWS=$(readlink -f "$2")
DATA=$(readlink -f "$3")
HERE="$(cd "$(dirname "$0")" && pwd)"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
FAILED=0
fail() {
    echo "FAIL: $*" >&2
    FAILED=1
}
[ -x "$LINUX" ] || { echo "no Linux vornicle-cli at $LINUX" >&2; exit 1; }
mkdir -p "$TMP/linux" "$TMP/windows" "$TMP/data"
# The workbooks under plain names, copied once for both.
cp "$DATA/import_month.xlsx" "$TMP/data/month.xlsx"
cp "$DATA/import_register.xlsx" "$TMP/data/register.xlsx"
cp "$DATA/read_kinds.xls" "$TMP/data/kinds.xls"

WINDOWS_RUN="${VORNICLE_WINE_RUN:-wine}"
mkdir -p "$TMP/linux-out" "$TMP/windows-out"

# run SIDE STEP-NAME ARGS...: the step's standard output and exit status in
# TMP/SIDE.STEP-NAME; "@OUT@" in an argument is the side's export folder.
run() {
    local side=$1 name=$2
    shift 2
    local args=() a status=0
    for a in "$@"; do args+=("${a//@OUT@/$TMP/$side-out}"); done
    if [ "$side" = linux ]; then
        (cd "$TMP/data" && "$LINUX" --home "$TMP/linux" "${args[@]}") >"$TMP/$side.$name.out" 2>/dev/null || status=$?
    else
        (cd "$TMP/data" && "$WINDOWS_RUN" "$WINDOWS" --home "$TMP/windows" "${args[@]}" 2>/dev/null) | tr -d '\r' \
            >"$TMP/$side.$name.out" || status=$?
    fi
    echo "exit $status" >>"$TMP/$side.$name.out"
}
same() {   # same STEP-NAME ARGS...: both sides run it and print the same
    local name=$1
    shift
    run linux "$name" "$@"
    run windows "$name" "$@"
    cmp -s "$TMP/linux.$name.out" "$TMP/windows.$name.out" ||
        fail "$name differs: $(diff "$TMP/linux.$name.out" "$TMP/windows.$name.out" | head -6)"
}

same init init
same read-month read-workbook month.xlsx
same read-xls read-workbook kinds.xls
same personnel import-personnel register.xlsx
same consumption import-consumption month.xlsx
same marked mark-duplicates
for how in number name name-dept; do
    same "match-$how" match "$how"
    for view in all matched unmatched duplicates ambiguous; do
        same "list-$how-$view" list consumption "$view"
    done
done
same list-personnel list personnel
same summary summary
same export-txt export @OUT@/out.txt
same export-csv export @OUT@/out.csv --encoding utf-8
same export-xlsx export @OUT@/out.xlsx
same export-xls export @OUT@/out.xls
for f in out.txt out.csv; do
    cmp -s "$TMP/linux-out/$f" "$TMP/windows-out/$f" || fail "$f differs"
done
PYTHON=python3
[ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3   # Debian's, with openpyxl and xlrd
"$PYTHON" - "$TMP/linux-out" "$TMP/windows-out" <<'PY' || fail "the workbooks' cells differ"
import sys, openpyxl, xlrd
a, b = sys.argv[1], sys.argv[2]
def xlsx(p):
    return [[c for c in r] for r in openpyxl.load_workbook(p + "/out.xlsx", read_only=True).active.iter_rows(values_only=True)]
def xls(p):
    s = xlrd.open_workbook(p + "/out.xls").sheet_by_index(0)
    return [s.row_values(i) for i in range(s.nrows)]
ok = xlsx(a) == xlsx(b) and xls(a) == xls(b) and len(xlsx(a)) > 1
sys.exit(0 if ok else 1)
PY

# The history: the same actions and counts (the times are each side's own),
# and the oldest snapshot restores to the same month.
for side in linux windows; do
    run "$side" history history
    sed -E 's/^\[[0-9]+,"[^"]*",/[/' "$TMP/$side.history.out" >"$TMP/$side.history.cut"
done
cmp -s "$TMP/linux.history.cut" "$TMP/windows.history.cut" ||
    fail "history differs: $(diff "$TMP/linux.history.cut" "$TMP/windows.history.cut" | head -6)"
for side in linux windows; do
    id=$(grep '^\[' "$TMP/$side.history.out" | tail -1 | sed -E 's/^\[([0-9]+),.*/\1/')
    run "$side" restore restore "$id"
    run "$side" restored list consumption all
done
for name in restore restored; do
    cmp -s "$TMP/linux.$name.out" "$TMP/windows.$name.out" ||
        fail "$name differs: $(diff "$TMP/linux.$name.out" "$TMP/windows.$name.out" | head -6)"
done
exit $FAILED
