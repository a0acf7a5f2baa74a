#!/usr/bin/env bash
# The .deb as Debian's own tools judge it, with real processes: CPack packs
# this build tree, lintian reports no error and no warning on the package,
# desktop-file-validate accepts its menu entry, and the manual page of
# vornicle-cli, rendered by man, holds every command form of the program's
# usage. Exit 77 (skipped) where lintian or desktop-file-validate is not
# installed (scripts/setup installs both).
#
# usage: lintian_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
for tool in lintian desktop-file-validate man; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/setup installs it): skipped"
        exit 77
    fi
done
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

# Every tag lintian gives is printed; an error or a warning fails.
lintian --tag-display-limit 0 --display-level '>=pedantic' "$DEB" >"$TMP/lintian" 2>&1 || true
cat "$TMP/lintian"
if grep -q '^[EW]: ' "$TMP/lintian"; then
    fail "lintian reports errors or warnings (above)"
fi

ROOT=$TMP/root
dpkg-deb -x "$DEB" "$ROOT"
desktop-file-validate "$ROOT/usr/share/applications/vornicle.desktop" || fail "desktop-file-validate rejects the menu entry"

# The manual is the usage: each command form vornicle-cli prints is in its
# page, whole (a wide page, so that no form is wrapped).
PAGE=$ROOT/usr/share/man/man1/vornicle-cli.1.gz
[ -f "$PAGE" ] || fail "no manual page of vornicle-cli"
[ -f "$ROOT/usr/share/man/man1/vornicle.1.gz" ] || fail "no manual page of vornicle"
MANWIDTH=200 man -E UTF-8 -l "$PAGE" 2>"$TMP/man.err" | sed 's/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g' >"$TMP/page"
[ ! -s "$TMP/man.err" ] || fail "man: $(cat "$TMP/man.err")"
"$BUILD/src/cli/vornicle-cli" --help >"$TMP/usage"
forms=0
while IFS= read -r form; do
    forms=$((forms + 1))
    grep -qF -- "$form" "$TMP/page" || fail "the manual page lacks \"$form\""
done < <(grep -A1 '^  [a-z-]' "$TMP/usage" | grep -B1 '^        ' | grep '^  [a-z-]' | sed 's/^  //')
[ "$forms" -gt 0 ] || fail "no command form read from the usage"

[ "$FAILED" = 0 ] && echo "package $(basename "$DEB"): lintian, desktop-file-validate and the manual pages pass"
exit "$FAILED"
