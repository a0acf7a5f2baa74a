#!/usr/bin/env bash
# tests/support/pg_server, with real servers: what it starts (settings, user,
# socket only), what a killed run leaves behind, what it refuses, and that
# stop leaves nothing.
#
# usage: pg_server_test.sh PATH-TO-pg_server
set -uo pipefail
SERVER=$1
BIN=$(bash "$SERVER" bindir) || { echo "FAIL: no server programs found" >&2; exit 1; }
PSQL=$BIN/psql
TMP=$(mktemp -d)
FIXED=/tmp/vpg-t$$
FOREIGN=/tmp/vpg-f$$
PASSED=0
FAILED=0

# Every server started here is recorded in a folder of $TMP.
cleanup() {
    local dir
    for dir in "$TMP"/*/; do
        [ ! -f "$dir/server" ] || bash "$SERVER" stop "$dir" >/dev/null 2>&1
    done
    rm -rf "$TMP" "$FOREIGN"
}
trap cleanup EXIT

check() { # NAME ACTUAL EXPECTED
    if [ "$2" = "$3" ]; then
        PASSED=$((PASSED + 1))
    else
        FAILED=$((FAILED + 1))
        echo "FAIL: $1: got '$2', expected '$3'" >&2
    fi
}
ok() { check "$1" yes yes; }
bad() { check "$1" no yes; }

q() { # URL SQL : the query's one value
    "$PSQL" -X -A -t -q -d "$1" -c "$2" 2>&1
}

start() { # DIR ARGS... : starts a server, prints its URL
    bash "$SERVER" start "$@"
}

alive() { # PID : a running (not a zombie's) process
    [ -n "$( { tr -d '\0' <"/proc/$1/cmdline"; } 2>/dev/null)" ]
}

postmaster() { # URL : the server's process id
    head -n 1 "$(q "$1" 'SHOW data_directory')/postmaster.pid"
}

socket_dir() { # URL
    sed -n 's/.*[?&]host=\([^&]*\).*/\1/p' <<<"$1"
}

wait_dead() { # PID
    local i
    for i in $(seq 100); do
        alive "$1" || return 0
        sleep 0.1
    done
    return 1
}

# What it starts: one row per mode, with each setting expected in it.
#   mode | start options | SQL=value ...
CASES=(
    "fsync off|--fsync off|SHOW fsync=off|SHOW full_page_writes=off|SHOW synchronous_commit=off"
    "default|--port 5999|SHOW fsync=off|SHOW port=5999"
    "fsync on|--fsync on --set work_mem=7MB|SHOW fsync=on|SHOW full_page_writes=on|SHOW synchronous_commit=on|SHOW work_mem=7MB"
)
# Every server, whatever its mode.
COMMON=(
    "SELECT current_setting('server_version_num')::int / 10000=15"
    "SELECT current_user=vornicle"
    "SELECT rolsuper FROM pg_roles WHERE rolname = current_user=t"
    "SHOW server_encoding=UTF8"
    "SELECT datcollate || '/' || datctype FROM pg_database WHERE datname = 'postgres'=C/C"
    "SHOW listen_addresses="
    "SELECT inet_server_addr() IS NULL=t"
)
for row in "${CASES[@]}"; do
    IFS='|' read -r -a fields <<<"$row"
    mode=${fields[0]}
    dir=$TMP/${mode// /-}
    # shellcheck disable=SC2086
    url=$(start "$dir" ${fields[1]}) || { bad "$mode: start"; continue; }
    check "$mode: DIR/url" "$(cat "$dir/url")" "$url"
    check "$mode: url command" "$(bash "$SERVER" url "$dir")" "$url"
    for expectation in "${fields[@]:2}" "${COMMON[@]}"; do
        sql=${expectation%=*}
        check "$mode: $sql" "$(q "$url" "$sql")" "${expectation##*=}"
    done
    sock=$(socket_dir "$url")
    port=$(q "$url" 'SHOW port')
    [ -S "$sock/.s.PGSQL.$port" ] && ok "$mode: the socket is in $sock" || bad "$mode: the socket is in $sock"
    [ ${#sock} -le 40 ] && ok "$mode: short socket directory" || bad "$mode: short socket directory $sock"
    check "$mode: the server owns its directory" "$(stat -c %u "$sock")" "$(stat -c %u "$sock/data")"
    if [ "$(id -u)" = 0 ]; then
        pid=$(postmaster "$url")
        [ "$(stat -c %u "/proc/$pid")" != 0 ] && ok "$mode: not run as root" || bad "$mode: the server runs as root"
    fi
done

# Two servers at once on the same port, each in its own socket directory:
# both answer, each with its own cluster.
u1=$(cat "$TMP/fsync-off/url")
u3=$(cat "$TMP/fsync-on/url")
q "$u1" 'CREATE TABLE only_in_first (x int)' >/dev/null
check "two servers: the first has its table" "$(q "$u1" "SELECT count(*) FROM pg_class WHERE relname = 'only_in_first'")" 1
check "two servers: the second does not" "$(q "$u3" "SELECT count(*) FROM pg_class WHERE relname = 'only_in_first'")" 0

# A server killed with its run (recorded in DIR): the next start replaces it.
dir=$TMP/fsync-off
old_url=$(cat "$dir/url")
old_pid=$(postmaster "$old_url")
kill -KILL "$old_pid"
wait_dead "$old_pid" || bad "killed server: it died"
new_url=$(start "$dir") || bad "killed server: start again"
check "killed server: the new one answers" "$(q "$new_url" 'SELECT 1')" 1
check "killed server: the new one is empty" \
    "$(q "$new_url" "SELECT count(*) FROM pg_class WHERE relname = 'only_in_first'")" 0
old_sock=$(socket_dir "$old_url")
[ ! -e "$old_sock" ] && ok "killed server: its directory is removed" || bad "killed server: $old_sock is left"

# A fixed socket directory left by a killed run whose record is gone too
# (a build tree wiped): the next start there stops and replaces it.
url=$(start "$TMP/fixed-a" --socket-dir "$FIXED") || bad "fixed: start"
check "fixed: the URL names the directory" "$(socket_dir "$url")" "$FIXED"
pid=$(postmaster "$url")
q "$url" 'CREATE TABLE left_over (x int)' >/dev/null
rm -rf "$TMP/fixed-a"
url=$(start "$TMP/fixed-b" --socket-dir "$FIXED") || bad "fixed: start over a running one"
wait_dead "$pid" && ok "fixed: the old server is stopped" || bad "fixed: the old server $pid still runs"
check "fixed: the new one is fresh" "$(q "$url" "SELECT count(*) FROM pg_class WHERE relname = 'left_over'")" 0
# ... and one killed outright.
pid=$(postmaster "$url")
kill -KILL "$pid"
wait_dead "$pid" || bad "fixed: the server died"
url=$(start "$TMP/fixed-b" --socket-dir "$FIXED") || bad "fixed: start over a killed one"
check "fixed: it answers after the kill" "$(q "$url" 'SELECT 1')" 1

# Refusals: each start fails and leaves what was there.
mkdir -p "$FOREIGN"
echo keep >"$FOREIGN/somebody-elses"
REFUSED=(
    "$TMP/r1 --socket-dir $FOREIGN"
    "$TMP/r2 --socket-dir relative/dir"
    "$TMP/r3 --socket-dir /tmp/$(printf 'x%.0s' $(seq 90))"
    "$TMP/r4 --fsync maybe"
    "$TMP/r5 --port 0"
    "$TMP/r6 --port 70000"
    "$TMP/r7 --set nonsense"
    "$TMP/r8 --unknown-option"
)
for args in "${REFUSED[@]}"; do
    # shellcheck disable=SC2086
    if bash "$SERVER" start $args >/dev/null 2>&1; then
        bad "refused: start $args"
        # shellcheck disable=SC2086
        set -- $args
        bash "$SERVER" stop "$1" >/dev/null 2>&1
    else
        ok "refused: start $args"
    fi
done
check "refused: the foreign directory is untouched" "$(cat "$FOREIGN/somebody-elses")" keep
bash "$SERVER" start >/dev/null 2>&1 && bad "refused: start without DIR" || ok "refused: start without DIR"

# Stop: the server ends, its directory, the record and DIR go; again is no error.
for dir in "$TMP/fsync-on" "$TMP/fixed-b"; do
    url=$(cat "$dir/url")
    pid=$(postmaster "$url")
    sock=$(socket_dir "$url")
    bash "$SERVER" stop "$dir" && ok "stop: $dir" || bad "stop: $dir"
    wait_dead "$pid" && ok "stop: the server ended" || bad "stop: server $pid still runs"
    [ ! -e "$sock" ] && ok "stop: $sock is removed" || bad "stop: $sock is left"
    [ ! -e "$dir" ] && ok "stop: $dir is removed" || bad "stop: $dir is left"
    bash "$SERVER" stop "$dir" && ok "stop again: $dir" || bad "stop again: $dir"
    bash "$SERVER" url "$dir" >/dev/null 2>&1 && bad "url after stop: $dir" || ok "url after stop: $dir"
done

# The servers still running (the default one, the one started over the
# killed one): the cleanup stops them and removes their directories.
BASES=()
PIDS=()
for f in "$TMP"/*/url; do
    [ -f "$f" ] || continue
    BASES+=("$(socket_dir "$(cat "$f")")")
    PIDS+=("$(postmaster "$(cat "$f")")")
done
[ ${#BASES[@]} -gt 0 ] && ok "cleanup: servers to stop" || bad "cleanup: no server left to stop"
cleanup
trap - EXIT
for i in "${!BASES[@]}"; do
    [ ! -e "${BASES[i]}" ] && ok "cleanup: ${BASES[i]} is removed" || bad "cleanup: ${BASES[i]} is left"
    wait_dead "${PIDS[i]}" && ok "cleanup: server ${PIDS[i]} ended" || bad "cleanup: server ${PIDS[i]} still runs"
done

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ] && [ "$PASSED" -gt 0 ]
