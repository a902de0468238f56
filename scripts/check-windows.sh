#!/usr/bin/env bash
# The Windows program: cross-builds velmora.exe, velmora-cli.exe, the backend's and the platform's
# tests and the installer with MinGW-w64, then runs them under wine (scripts/windows-wine-tests.sh,
# on a virtual display). What can and cannot be proven this way is in shell/docs/windows-backend.md.
#
#   scripts/check-windows.sh [BUILD_DIR]       (default build-mingw; `make windows` builds only)
#   VELMORA_WINDOWS_BUILD_ONLY=1 ...           builds, runs nothing
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-mingw}
# The native tree: its packing tool runs at build time, its UI build is what gets packed, and the
# CLI test under wine is a native program.
host=${VELMORA_HOST_BUILD_DIR:-build}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "check-windows: MinGW-w64 is missing (scripts/install-deps.sh installs g++-mingw-w64-x86-64)" >&2
  exit 1
fi

[ -f "$host/build.ninja" ] || cmake --preset default >/dev/null
host_targets=(embed_assets velmora_bundle)
[ -n "${VELMORA_WINDOWS_BUILD_ONLY:-}" ] || host_targets+=(windows_cli_tests)
cmake --build "$host" -j2 --target "${host_targets[@]}"

scripts/windows-sources.sh "$build/sources"
# Unoptimised and without debug information: a quarter less compile time, and nothing here is
# measured or debugged.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
    -DVELMORA_HOST_BUILD_DIR="$PWD/$host" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" >/dev/null
fi
targets=(velmora velmora-cli windows_platform_tests velmora_resource_probe webview2_backend_tests)
command -v makensis >/dev/null && targets+=(windows_installer)
cmake --build "$build" -j2 --target "${targets[@]}"
echo "check-windows: built $(cd "$build" && ls velmora.exe velmora-cli.exe Velmora-*-setup.exe 2>/dev/null | tr '\n' ' ')"
command -v makensis >/dev/null || echo "check-windows: makensis is missing, so no installer was made (scripts/install-deps.sh installs nsis)"
[ -z "${VELMORA_WINDOWS_BUILD_ONLY:-}" ] || exit 0

wine=$(command -v wine || command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
if [ -z "$wine" ]; then
  echo "check-windows: wine is missing, so the Windows programs were built but not run (skipped)"
  exit 0
fi
# A throwaway prefix: nothing of a user's wine setup is read or changed, and root may use it.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-XXXXXX")
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
echo "check-windows: running the Windows programs under wine"
env -u WAYLAND_DISPLAY WINEPREFIX="$prefix" \
  xvfb-run -a -s "-screen 0 1024x768x24" scripts/windows-wine-tests.sh "$wine" "$build" "$host"
