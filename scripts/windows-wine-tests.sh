#!/usr/bin/env bash
# The Windows programs under wine, on the X display this is started with (scripts/check-windows.sh
# runs it under xvfb-run): the platform helpers, the WebView2 backend against its fakes, the real
# velmora.exe without a WebView2 runtime, velmora-cli.exe against the scripted server, and the
# installer, silently, with its uninstaller.
#
#   scripts/windows-wine-tests.sh WINE BUILD_DIR HOST_BUILD_DIR
set -uo pipefail
wine=$1 build=$2 host=$3
status=0
fail() { echo "check-windows: FAILED: $*" >&2; status=1; }
# Wine's own chatter (missing Gecko and Mono, fixme and err lines) is not the programs' output.
quiet() { grep -v -E '^(wine: |Could not find Wine Gecko|.*(fixme|err):|0[0-9a-f]+:)' >&2; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot --init >/dev/null 2>&1

echo "check-windows: the platform helpers"
"$wine" "$build/windows_platform_tests.exe" 2> >(quiet) || fail "windows_platform_tests"

echo "check-windows: the WebView2 backend against fakes of the runtime"
"$wine" "$build/webview2_backend_tests.exe" 2> >(quiet) || fail "webview2_backend_tests"

# The real program, on a machine without the WebView2 runtime: it links, loads, opens its window
# and reaches the web view's creation, then names what is missing and exits 101.
echo "check-windows: velmora.exe without the WebView2 runtime"
log=$(mktemp)
started=$(date +%s%N)
timeout 10 "$wine" "$build/velmora.exe" >"$log" 2>&1
code=$?
output=$(grep -v -E '^(wine: |.*(fixme|err):|0[0-9a-f]+:)' "$log")
rm -f "$log"
elapsed=$((($(date +%s%N) - started) / 1000000))
echo "  exit $code after $elapsed ms: $output"
[ "$code" = 101 ] || fail "velmora.exe exited $code, not 101 (124: still running after 10 s)"
grep -q "Microsoft Edge WebView2 Runtime" <<<"$output" || fail "velmora.exe did not name the Microsoft Edge WebView2 Runtime"

echo "check-windows: velmora-cli.exe against the scripted server"
WINE="$wine" VELMORA_CLI_EXE="$build/velmora-cli.exe" "$host/tests/windows_cli_tests" --gtest_brief=1 \
  || fail "windows_cli_tests"

echo "check-windows: the installer, silently"
WINE="$wine" scripts/windows-installer-test.sh "$build"/Velmora-*-setup.exe || fail "the installer"

exit $status
