#!/usr/bin/env bash
# The .deb as an office machine gets it, with real processes: CPack packs
# this build tree, the package is unpacked into a fresh root, and its files,
# its dependencies and its programs' data directory are checked. With
# VORNICLE_TEST_SYSTEM_INSTALL=1 (CI, as root on a fresh machine) it is also
# installed with apt-get (dpkg with the dependencies), used and removed.
#
# usage: package_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
FAILED=0
fail() {
    echo "FAIL: $*" >&2
    FAILED=1
}

cpack --config "$BUILD/CPackConfig.cmake" -B "$TMP/pkg" >"$TMP/cpack.log" 2>&1 || {
    cat "$TMP/cpack.log" >&2
    exit 1
}
DEB=$(ls "$TMP"/pkg/*.deb)
[ "$(dpkg-deb -f "$DEB" Package)" = vornicle ] || fail "package name"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
ROOT=$TMP/root
dpkg-deb -x "$DEB" "$ROOT"

# The files of a desktop program.
for f in usr/bin/vornicle usr/bin/vornicle-cli; do
    [ -x "$ROOT/$f" ] || fail "$f is not an installed program"
done
for f in usr/share/applications/vornicle.desktop usr/share/icons/hicolor/scalable/apps/vornicle.svg \
    usr/share/vornicle/installed; do
    [ -f "$ROOT/$f" ] || fail "$f is missing"
done
DESKTOP=$ROOT/usr/share/applications/vornicle.desktop
for line in 'Type=Application' 'Name=Vornicle' 'Icon=vornicle' 'Terminal=false'; do
    grep -qx "$line" "$DESKTOP" || fail "the desktop entry lacks $line"
done
grep -q '^Name\[zh_CN\]=.*[^ -~]' "$DESKTOP" || fail "the desktop entry has no Chinese name"
grep -q '^Comment=' "$DESKTOP" || fail "the desktop entry has no comment"
grep -q '^Exec=.*vornicle' "$DESKTOP" || fail "the desktop entry starts no vornicle"
python3 -c 'import sys, xml.dom.minidom; d = xml.dom.minidom.parse(sys.argv[1]); assert d.documentElement.tagName == "svg"' \
    "$ROOT/usr/share/icons/hicolor/scalable/apps/vornicle.svg" || fail "the icon is not an SVG document"

# Every library the programs load comes from a package the .deb depends on,
# and every dependency is a Debian package (installed here by scripts/setup).
depends_on() {
    tr ',' '\n' <<<"$DEPENDS" | sed 's/(.*//; s/ //g' | grep -qx "$1"
}
for program in "$ROOT/usr/bin/vornicle" "$ROOT/usr/bin/vornicle-cli"; do
    for lib in $(objdump -p "$program" | awk '/NEEDED/ { print $2 }'); do
        path=$(ldd "$program" | awk -v l="$lib" '$1 == l && $2 == "=>" { print $3 } $1 ~ "/" l "$" { print $1 }' | head -1)
        [ -n "$path" ] || { fail "$lib of $program is not found"; continue; }
        owner=""
        for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
            owner=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
        done
        [ -n "$owner" ] || { fail "no package owns $path"; continue; }
        depends_on "$owner" || fail "$lib ($owner) is not among the dependencies: $DEPENDS"
    done
done
for name in $(tr ',' '\n' <<<"$DEPENDS" | sed 's/(.*//; s/ //g'); do
    dpkg -s "$name" >/dev/null 2>&1 || fail "$name is not a Debian package installed here"
done
for name in fonts-wqy-microhei qt6-translations-l10n; do
    depends_on "$name" || fail "$name is not among the dependencies"
done

# Where the installed program keeps its data; one case a line:
#   what | environment (env arguments) | the data directory it must use
CLI=$ROOT/usr/bin/vornicle-cli
mkdir -p "$TMP/tree"
cp "$BUILD/src/cli/vornicle-cli" "$TMP/tree/"
while IFS='|' read -r what program environment home args; do
    # The fields without their padding (the paths hold no blanks).
    what=$(echo $what)
    program=$(echo $program)
    home=$(echo $home)
    # shellcheck disable=SC2086
    if ! env -u VORNICLE_HOME -u XDG_DATA_HOME HOME="$TMP/user" $environment "$program" $args init \
        >"$TMP/out" 2>&1; then
        fail "$what: init failed: $(cat "$TMP/out")"
        continue
    fi
    [ -f "$home/CBC.db" ] || fail "$what: no CBC.db in $home"
done <<CASES
--home wins over everything       | $CLI            | VORNICLE_HOME=$TMP/env XDG_DATA_HOME=$TMP/xdg | $TMP/given               | --home $TMP/given
VORNICLE_HOME wins over XDG       | $CLI            | VORNICLE_HOME=$TMP/env XDG_DATA_HOME=$TMP/xdg | $TMP/env                 |
installed: XDG_DATA_HOME          | $CLI            | XDG_DATA_HOME=$TMP/xdg                        | $TMP/xdg/vornicle        |
installed: ~/.local/share         | $CLI            |                                               | $TMP/user/.local/share/vornicle |
the build tree: beside itself     | $TMP/tree/vornicle-cli |                                        | $TMP/tree                |
CASES
extra=$(ls "$ROOT/usr/bin" | grep -vx -e vornicle -e vornicle-cli || true)
[ -z "$extra" ] || fail "the installed program wrote beside itself: $extra"
[ -f "$TMP/tree/CBC.db" ] && [ ! -f "$TMP/xdg/CBC.db" ] || fail "the build tree's program left its directory"

if [ "${VORNICLE_TEST_SYSTEM_INSTALL:-}" = 1 ] && [ "$(id -u)" = 0 ]; then
    apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "$DEB" >"$TMP/apt.log" 2>&1 ||
        { cat "$TMP/apt.log" >&2; fail "apt-get could not install the package"; }
    /usr/bin/vornicle-cli --home "$TMP/system" init || fail "the installed vornicle-cli could not init"
    [ -f "$TMP/system/CBC.db" ] || fail "the installed vornicle-cli made no CBC.db"
    dpkg -r vornicle >/dev/null || fail "the package could not be removed"
fi
[ "$FAILED" = 0 ] && echo "package $(basename "$DEB"): all checks passed"
exit "$FAILED"
