#!/usr/bin/env bash
# scripts/run without a display: one Chinese line on standard error, exit 1,
# nothing built or started. A platform that needs no display is not stopped
# by this check (it is not run here: it would build and start the window).
set -uo pipefail
SOURCE=$1
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$SOURCE/scripts/run" 2>"${TMPDIR:-/tmp}/run-err.$$")
status=$?
err=$(cat "${TMPDIR:-/tmp}/run-err.$$")
rm -f "${TMPDIR:-/tmp}/run-err.$$"
failed=0
[ "$status" = 1 ] || { echo "FAIL: exit $status, not 1" >&2; failed=1; }
[ -z "$out" ] || { echo "FAIL: it printed: $out" >&2; failed=1; }
[ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || { echo "FAIL: not one line: $err" >&2; failed=1; }
printf '%s' "$err" | grep -q '无法打开窗口' || { echo "FAIL: not the Chinese line: $err" >&2; failed=1; }
# The same with QT_QPA_PLATFORM naming the default platform.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb bash "$SOURCE/scripts/run" >/dev/null 2>&1
[ $? = 1 ] || { echo "FAIL: QT_QPA_PLATFORM=xcb without a display went on" >&2; failed=1; }
exit "$failed"
