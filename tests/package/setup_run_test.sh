#!/usr/bin/env bash
# scripts/run installs only what building and running need, with real
# processes: the two programs (and their manual pages) configure and are
# ready to build as scripts/run builds them while every CMake package and
# pkg-config module of the packages only `scripts/setup` adds (the tests',
# the benchmark's, fuzzing's) is refused to CMake. The same configure with
# the tests must fail, or nothing was refused.
#
# usage: setup_run_test.sh SOURCE_DIR
set -euo pipefail
SOURCE=$1
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

bash "$SOURCE/scripts/setup" --list run | sort -u >"$TMP/run"
bash "$SOURCE/scripts/setup" --list | sort -u >"$TMP/all"
comm -13 "$TMP/run" "$TMP/all" >"$TMP/added"
[ -s "$TMP/added" ] || { echo "FAIL: scripts/setup adds nothing to scripts/run's packages" >&2; exit 1; }

# What those packages give CMake (as installed here by scripts/setup).
modules=()
disabled=()
while read -r package; do
    while read -r file; do
        case "$file" in
        *.pc) modules+=("$(basename "$file" .pc)") ;;
        */cmake/*/*[Cc]onfig.cmake)
            name=$(basename "$file")
            name=${name%Config.cmake}
            name=${name%-config.cmake}
            disabled+=("-DCMAKE_DISABLE_FIND_PACKAGE_$name=ON")
            ;;
        esac
    done < <(dpkg -L "$package" 2>/dev/null || true)
done <"$TMP/added"
[ "${#modules[@]}" -gt 0 ] || [ "${#disabled[@]}" -gt 0 ] ||
    { echo "FAIL: the added packages give CMake nothing to refuse (are they installed?)" >&2; exit 1; }
echo "refused: ${modules[*]} ${disabled[*]}"

# pkg-config that knows none of those modules.
cat >"$TMP/pkg-config" <<WRAPPER
#!/bin/sh
for argument in "\$@"; do
    for refused in ${modules[*]}; do
        case "\$argument" in "\$refused" | "\$refused "*) exit 1 ;; esac
    done
done
exec pkg-config "\$@"
WRAPPER
chmod +x "$TMP/pkg-config"

configure() {
    cmake -S "$SOURCE" -B "$TMP/build-$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DVORNICLE_TESTS=$2" \
        "-DPKG_CONFIG_EXECUTABLE=$TMP/pkg-config" "${disabled[@]}" >"$TMP/build-$1.log" 2>&1
}
FAILED=0
if configure run OFF; then
    ninja -C "$TMP/build-run" -n vornicle vornicle-cli >/dev/null ||
        { echo "FAIL: the programs cannot be built without the tests' packages" >&2; FAILED=1; }
else
    cat "$TMP/build-run.log" >&2
    echo "FAIL: scripts/run's configure needs a package only scripts/setup adds" >&2
    FAILED=1
fi
if configure tests ON; then
    echo "FAIL: the tests configured without their packages: the refusal refused nothing" >&2
    FAILED=1
fi
[ "$FAILED" = 0 ] && echo "scripts/run's build needs none of: $(tr '\n' ' ' <"$TMP/added")"
exit "$FAILED"
