#!/usr/bin/env bash
# Benchmarks, on demand (`make bench`), never in CI: Velmora against a bare WebKitGTK window in the
# same run. Needs the build (build/src/velmora-automation, build/server/velmora-server).
# Knobs: BENCH_LAUNCHES (5), BENCH_BATCHES (100), BENCH_CALLS_PER_BATCH (50).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VELMORA_BUILD_DIR:-build}"
for program in "$build_dir/src/velmora-automation" "$build_dir/server/velmora-server"; do
  [ -x "$program" ] || { echo "missing $program: build first (make build)" >&2; exit 1; }
done

bare="$build_dir/bench/bare-webview"
mkdir -p "$(dirname "$bare")"
if [ ! -x "$bare" ] || [ bench/bare_webview.c -nt "$bare" ]; then
  # shellcheck disable=SC2046 # pkg-config's flags are meant to split into words
  cc -std=c11 -O2 -Wall -Wextra -Werror bench/bare_webview.c \
    $(pkg-config --cflags --libs webkit2gtk-4.1) -o "$bare"
fi

# The harness and its WebDriver client live in e2e/.
if [ ! -d e2e/node_modules/selenium-webdriver ]; then
  (cd e2e && npm ci --no-audit --no-fund --loglevel=error --ignore-scripts)
fi

BARE_WEBVIEW="$(realpath "$bare")" VELMORA_BUILD_DIR="$(realpath "$build_dir")" node bench/bench.mjs
