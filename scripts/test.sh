#!/usr/bin/env bash
# Runs every suite: native (client, shell, services), UI components, end to end in the real window.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
run() { echo "== $1"; shift; "$@" || status=1; }

# The PostgreSQL suites skip where its server programs are missing; a full run must not.
export VELMORA_REQUIRE_POSTGRES=1
run "C++ format and lint (clang-format, clang-tidy)" scripts/check-style.sh
run "native suites (ctest)" ctest --preset default
run "fuzzers (smoke run)" scripts/fuzz.sh
run "Windows build check (MinGW-w64, wine)" scripts/check-windows.sh
if [ -f ui/package.json ]; then
  run "UI lint and format (eslint, prettier)" bash -c 'cd ui && npm run lint --silent'
  run "UI suite (vitest)" bash -c 'cd ui && npm test --silent'
fi
if [ -f e2e/package.json ]; then
  run "end-to-end lint and format (eslint, prettier)" bash -c 'cd e2e && npm run lint --silent'
  run "end-to-end suite (real window)" bash -c 'cd e2e && npm test --silent'
fi
run "Debian packages (install test included)" scripts/test-packages.sh
exit $status
