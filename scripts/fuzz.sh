#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/CMakeLists.txt lists them) with clang into build-fuzz/ and runs
# each over its seed corpus. Inputs that find new paths are kept in build-fuzz/corpus/<name>/; a
# crash, leak, sanitizer report or an input slower than 10 s stops that target with its input saved
# in build-fuzz/.
#
#   scripts/fuzz.sh                  smoke run, as `make test` does: every seed (inputs that once
#                                    crashed a target among them), then a fixed number of runs each
#   scripts/fuzz.sh --time 600       each target for 600 s with inputs up to 1 MB from the start
#   scripts/fuzz.sh --time 600 NAME  only the named targets (json_arguments, token_claims, ...)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3000
seconds=""
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) only+=("$1"); shift ;;
  esac
done

build=build-fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
# Quiet unless it fails: ninja prints a failing step's errors on its standard output.
if ! cmake --build "$build" --target fuzzers -- -j2 >"$build/build.log" 2>&1; then
  echo "FAILED: building the fuzzers (see $build/build.log)"
  grep -E 'error|FAILED' "$build/build.log" | head -n 30
  exit 1
fi

status=0
while IFS=$'\t' read -r name program seeds; do
  [ -n "$name" ] || continue
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  found="$build/corpus/$name"
  mkdir -p "$found" "$build/artifacts/$name"
  if [ -n "$seconds" ]; then
    # -len_control=0: from the start, mutations may grow an input to max_len. libFuzzer's default
    # grows the allowed length slowly with the time spent without new coverage, and a routing
    # run of minutes then never gets past about 9 KB: never past the header limit, never near the
    # body limit or a long trailer.
    limits=(-max_total_time="$seconds" -max_len=1048576 -len_control=0)
    echo "fuzzing $name for $seconds s"
  else
    limits=(-runs="$runs")
    echo "fuzzing $name for $runs runs"
  fi
  if ! "$program" "${limits[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name/" "$found" "$seeds" >"$build/$name.log" 2>&1; then
    echo "FAILED: $name (see $build/$name.log and $build/artifacts/$name/)"
    tail -n 30 "$build/$name.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
  fi
done <"$build/fuzzers.txt"
exit $status
