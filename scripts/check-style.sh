#!/usr/bin/env bash
# Checks the C++ against .clang-format and .clang-tidy. With --fix, formats the files in place
# instead (clang-tidy's findings are left for a person: they are bugs, not layout).
# clang-tidy reads the compile commands of the default preset's build (make build writes them).
set -uo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')

if [ "${1:-}" = --fix ]; then
  clang-format -i "${sources[@]}"
  exit 0
fi

status=0
echo "-- clang-format"
clang-format --dry-run --Werror "${sources[@]}" || status=1

echo "-- clang-tidy"
database=build/compile_commands.json
if [ ! -f "$database" ]; then
  echo "no $database: build with the default preset first (make build)" >&2
  exit 1
fi
# The production code of the three programs; tests and benchmarks are read by their own suites.
mapfile -t production < <(git ls-files 'src/*.cpp' 'shell/src/*.cpp' 'server/src/*.cpp' 'base/*.cpp' |
  grep -v -e '_windows\.cpp$' -e '/webview2/')
run-clang-tidy -quiet -p build -j "$(nproc)" "${production[@]/#/$PWD/}" >/tmp/clang-tidy.$$ 2>&1 || status=1
# run-clang-tidy prints every command and clang's note count; what matters is the findings.
grep -E '(warning|error):' /tmp/clang-tidy.$$ | sort -u
rm -f /tmp/clang-tidy.$$
exit $status
