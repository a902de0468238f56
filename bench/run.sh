#!/usr/bin/env bash
# Benchmarks, on demand (`make bench`), never in CI. Every figure is a ratio against a baseline
# measured in the same run on the same machine:
#   1. start-up, idle CPU and memory of the shipped `velmora` against a bare WebKitGTK window,
#      both started directly and timed from the X server (bench/launch.mjs + bench/launch_probe.c);
#   2. the command round trip and a WebDriver-timed launch, automation build (bench/bench.mjs);
#   3. the services' write path, when bench/services.sh is there.
# Needs an optimised build: build/ from the default preset, or VELMORA_BUILD_DIR.
# Knobs: BENCH_LAUNCHES (7 rounds for 1, 5 for 2), BENCH_TIMING_LAUNCHES (14 start-up-only rounds
# for 1), BENCH_QUIET_MS (5000), BENCH_CALLS (1000).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VELMORA_BUILD_DIR:-build}"
for program in "$build_dir/src/velmora" "$build_dir/src/velmora-automation" "$build_dir/server/velmora-server"; do
  [ -x "$program" ] || { echo "missing $program: build first (make build)" >&2; exit 1; }
done
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt")
case "$build_type" in
  Release|RelWithDebInfo|MinSizeRel) ;;
  *) echo "warning: $build_dir is a '$build_type' build; start-up figures mean little unoptimised" >&2 ;;
esac

tools="$build_dir/bench"
mkdir -p "$tools"
build_tool() { # output source pkg-config-modules...
  local output="$tools/$1" source="bench/$2"
  shift 2
  if [ ! -x "$output" ] || [ "$source" -nt "$output" ]; then
    # shellcheck disable=SC2046 # pkg-config's flags are meant to split into words
    cc -std=c11 -O2 -Wall -Wextra -Werror "$source" $(pkg-config --cflags --libs "$@") -o "$output"
  fi
}
build_tool bare-webview bare_webview.c webkit2gtk-4.1
build_tool launch-probe launch_probe.c x11 xext xdamage

# The WebDriver half uses the end-to-end harness and its client, which live in e2e/.
if [ ! -d e2e/node_modules/selenium-webdriver ]; then
  (cd e2e && npm ci --no-audit --no-fund --loglevel=error --ignore-scripts)
fi

export BARE_WEBVIEW LAUNCH_PROBE VELMORA_BUILD_DIR
BARE_WEBVIEW="$(realpath "$tools/bare-webview")"
LAUNCH_PROBE="$(realpath "$tools/launch-probe")"
VELMORA_BUILD_DIR="$(realpath "$build_dir")"

node bench/launch.mjs
node bench/bench.mjs
if [ -x bench/services.sh ]; then
  bench/services.sh
fi
echo "results (JSON and Markdown) in bench/results/"
