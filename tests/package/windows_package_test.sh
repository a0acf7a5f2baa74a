#!/usr/bin/env bash
# The Windows packages as an office gets them, under wine, with real
# processes: packaging/windows/make_packages packs this build tree; the
# portable zip's vornicle-cli.exe keeps CBC.db beside itself; setup.exe /S
# installs under Program Files with its Start menu entry and Add/Remove
# Programs key, the installed vornicle-cli.exe makes CBC.db in
# %LOCALAPPDATA%\vornicle, and the uninstaller removes the program and leaves
# that folder.
#
# usage: windows_package_test.sh BUILD_DIR PREFIX
set -euo pipefail
BUILD=$1
PREFIX=$2
HERE="$(cd "$(dirname "$0")" && pwd)"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
FAILED=0
fail() {
    echo "FAIL: $*" >&2
    FAILED=1
}
export WINEPREFIX="${VORNICLE_WINEPREFIX:-$HOME/.cache/vornicle-windows/wine}"
to_windows() { local p="$1"; echo "Z:${p//\//\\}"; }

bash "$HERE/../../packaging/windows/make_packages" "$BUILD" "$PREFIX" "$TMP/out" >"$TMP/paths" 2>"$TMP/make.log" || {
    cat "$TMP/make.log" >&2
    exit 1
}
ZIP=$(sed -n 1p "$TMP/paths")
SETUP=$(sed -n 2p "$TMP/paths")
[ -f "$ZIP" ] || fail "no zip"
[ -f "$SETUP" ] || fail "no setup"

# The portable program: everything it loads is in the zip (no search path
# given), and its data stays beside it.
mkdir "$TMP/portable"
(cd "$TMP/portable" && unzip -q "$ZIP")
DIR=$(ls -d "$TMP"/portable/vornicle-*-win64)
for f in vornicle.exe vornicle-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libpq.dll platforms/qwindows.dll \
    translations/qtbase_zh_CN.qm qt.conf; do
    [ -f "$DIR/$f" ] || fail "the zip lacks $f"
done
WINEDEBUG=-all WINEPATH="" wine "$DIR/vornicle-cli.exe" init >"$TMP/init.out" 2>&1 || fail "portable init: $(cat "$TMP/init.out")"
[ -f "$DIR/CBC.db" ] || fail "the portable program made no CBC.db beside itself"
WINEDEBUG=-all wine "$DIR/vornicle-cli.exe" list personnel >"$TMP/list.out" 2>&1 || fail "portable list: $(cat "$TMP/list.out")"

# The installer, silent.
WINEDEBUG=-all wine "$SETUP" /S >"$TMP/setup.out" 2>&1 || fail "setup /S: $(cat "$TMP/setup.out")"
PF="$WINEPREFIX/drive_c/Program Files/Vornicle"
for f in bin/vornicle.exe bin/vornicle-cli.exe bin/Qt6Core.dll share/vornicle/installed uninstall.exe; do
    [ -f "$PF/$f" ] || fail "the installation lacks $f"
done
ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/"*.lnk 2>/dev/null |
    grep -q '食堂消费核对.lnk' || fail "no Start menu entry 食堂消费核对"
WINEDEBUG=-all wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vornicle' /v UninstallString \
    >"$TMP/reg.out" 2>&1 || fail "no uninstall key: $(cat "$TMP/reg.out")"

# The installed program keeps its data in %LOCALAPPDATA%\vornicle.
LOCAL=$(WINEDEBUG=-all wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
LOCAL_UNIX=$(WINEDEBUG=-all winepath -u "$LOCAL" 2>/dev/null)
DATA="$LOCAL_UNIX/vornicle"
rm -rf "$DATA"
WINEDEBUG=-all wine "$PF/bin/vornicle-cli.exe" init >"$TMP/init2.out" 2>&1 || fail "installed init: $(cat "$TMP/init2.out")"
[ -f "$DATA/CBC.db" ] || fail "the installed program made no $DATA/CBC.db"
[ ! -f "$PF/bin/CBC.db" ] || fail "the installed program wrote beside itself"

# The uninstaller removes the program (it runs on from a copy of itself:
# wait for the files to go) and leaves the data.
WINEDEBUG=-all wine "$PF/uninstall.exe" /S >"$TMP/un.out" 2>&1 || fail "uninstall: $(cat "$TMP/un.out")"
for _ in $(seq 120); do
    [ -e "$PF/bin/vornicle.exe" ] || break
    sleep 0.5
done
[ ! -e "$PF/bin/vornicle.exe" ] || fail "the uninstaller left the program"
[ -f "$DATA/CBC.db" ] || fail "the uninstaller removed the data"
rm -rf "$DATA"
exit $FAILED
