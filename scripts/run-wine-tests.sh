#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The 32-bit Windows build, tested under Wine:
#   1. cross-builds everything with the mingw32 preset (MinGW-w64, i686):
#      zeph32.dll, nb57_provider.dll, the unit and provider tests;
#   2. runs every test program under Wine (one Wine process per program);
#   3. runs the speech fixtures through the plug-in in a native build and in
#      the Windows build and compares the encoded bytes and decoded samples
#      (warps 1.0, 0.5, 2.0): their FNV-1a 64 hashes must match, or else the
#      outputs must agree on at least 99.9 % of frames at 90 dB or better.
#
#   scripts/run-wine-tests.sh [windows build dir] [native build dir]
# Defaults: build/mingw32 and build/wine-native. Wine runs in a throwaway
# prefix under /tmp unless WINEPREFIX is set. Needs g++-mingw-w64-i686,
# wine and wine32 (i386 architecture).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
win_build=${1:-build/mingw32}
native_build=${2:-build/wine-native}
start=$(date +%s)

for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump wine cmake ninja; do
  command -v "$tool" >/dev/null || { echo "run-wine-tests: $tool is missing (g++-mingw-w64-i686, wine, wine32)" >&2; exit 2; }
done

step() { printf '\n=== %s (%ss)\n' "$1" "$(( $(date +%s) - start ))"; }

step "Windows build ($win_build)"
cmake --preset mingw32 -B "$win_build" >/dev/null
cmake --build "$win_build"

step "native build of the round trip ($native_build)"
cmake -S . -B "$native_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNB57_TOOLS=OFF >/dev/null
cmake --build "$native_build" --target nb57_roundtrip nb57_provider

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer in a fresh prefix
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d /tmp/nb57-wine.XXXXXX)
  export WINEPREFIX=$own_prefix
fi
work=$(mktemp -d /tmp/nb57-wine-run.XXXXXX)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
  [ -n "$own_prefix" ] && rm -rf "$own_prefix"
}
trap cleanup EXIT

step "starting Wine (prefix $WINEPREFIX)"
wineboot -i >/dev/null 2>&1 || true

step "test programs under Wine"
export NB57_TEST_DATA=$src/tests/data
failed=0
while IFS= read -r exe; do
  log=$work/$(basename "$exe").log
  # Run from the program's folder: the DLLs it loads sit beside it.
  if (cd "$(dirname "$exe")" && wine "./$(basename "$exe")" --gtest_color=no >"$log" 2>&1); then
    printf '  ok    %-28s %s\n' "$(basename "$exe")" "$(grep -E '^\[==========\] [0-9]+ tests? from' "$log" | tail -1 | cut -c14-)"
  else
    printf '  FAIL  %s\n' "$(basename "$exe")"
    grep -E '^\[  FAILED  \]|Failure|error' "$log" | head -20 | sed 's/^/        /'
    failed=1
  fi
done < <(find "$win_build" -name 'test_*.exe' -not -path '*/googletest/*' | sort)
[ "$failed" -eq 0 ] || { echo "run-wine-tests: test programs failed" >&2; exit 1; }

step "fixture round trip: native vs Windows"
mkdir -p "$work/native" "$work/windows"
"$native_build/tests/wine/nb57_roundtrip" run "$native_build/src/provider/libnb57_provider.so" "$src/tests/data" \
  "$work/native" >"$work/native.txt"
(cd "$win_build/bin" && wine ./nb57_roundtrip.exe run nb57_provider.dll "$src/tests/data" "$work/windows") \
  | tr -d '\r' >"$work/windows.txt"
paste -d' ' "$work/native.txt" "$work/windows.txt" |
  awk '{ printf "  %-22s %-8s native %s  windows %s  %s\n", $1, $2, $3, $6, ($3 == $6 && $2 == $5) ? "same" : "DIFFERENT" }'
if cmp -s "$work/native.txt" "$work/windows.txt"; then
  echo "  all hashes agree"
else
  echo "  hashes differ; frame-by-frame comparison:"
  "$native_build/tests/wine/nb57_roundtrip" compare "$work/native" "$work/windows" | sed 's/^/  /' ||
    { echo "run-wine-tests: the Windows outputs are not close enough to the native ones" >&2; exit 1; }
fi

step "DLLs"
for dll in "$win_build/bin/nb57_provider.dll" "$win_build/bin/zeph32.dll"; do
  printf '  %-18s %8d bytes, imports from: %s\n' "$(basename "$dll")" "$(stat -c %s "$dll")" \
    "$(i686-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ { printf "%s ", $3 }')"
done
printf '  nb57_provider.dll exports: %s\n' \
  "$(i686-w64-mingw32-objdump -p "$win_build/bin/nb57_provider.dll" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { printf "%s ", $3 }')"

step "passed"
