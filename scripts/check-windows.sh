#!/usr/bin/env bash
# The Windows build check: cross-compiles the shell's portable core, the program's native core and
# velmora-cli with MinGW-w64, puts the resources through windres, and runs the Windows branches of
# the file and path helpers under wine. What it can and cannot prove is in cmake/windows.cmake.
#
#   scripts/check-windows.sh [BUILD_DIR]     (default build-mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-mingw}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "check-windows: MinGW-w64 is missing (scripts/install-deps.sh installs g++-mingw-w64-x86-64)" >&2
  exit 1
fi

# Unoptimised and without debug information: a quarter less compile time, and nothing here is
# measured or debugged.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" -j2 --target velmora_core_windows shell_core_windows velmora_resources windows_platform_tests

# velmora-cli links with libcurl's and Brotli's symbols left open (there is no MinGW build of
# either here). Anything else left open is a real fault: a POSIX call without a Windows branch, a
# library missing from the link. It is relinked every time, since the linker reports only then.
rm -f "$build/velmora-cli.exe"
link_log=$(cmake --build "$build" -j2 --target velmora-cli 2>&1) || { echo "$link_log"; exit 1; }
open_symbols=$(grep -o "undefined reference to \`[^']*'" <<<"$link_log" | sed "s/.*\`\(.*\)'/\1/" | sort -u || true)
# Every other message of the linker (a duplicate symbol, say) is a fault too.
unexpected=$(grep -E '(ld|collect2)(\.exe)?: ' <<<"$link_log" | grep -Ev "undefined references? to \`(__imp_)?(curl_|Brotli)" || true)
if [ -n "$unexpected" ]; then
  echo "check-windows: linking velmora-cli found more than libcurl's and Brotli's missing symbols:" >&2
  echo "$unexpected" >&2
  exit 1
fi
echo "check-windows: velmora-cli links; open symbols, all libcurl's or Brotli's: $(grep -c . <<<"$open_symbols" || true)"

wine=$(command -v wine || command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
if [ -z "$wine" ]; then
  echo "check-windows: wine is missing, so the Windows branches were compiled but not run (skipped)"
  exit 0
fi
# A throwaway prefix: nothing of a user's wine setup is read or changed, and root may use it.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-XXXXXX")
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
echo "check-windows: running the Windows branches under wine"
env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  "$wine" "$build/windows_platform_tests.exe" 2> >(grep -v -E '^(wine: |Could not find Wine Gecko|.*(fixme|err):)' >&2)
