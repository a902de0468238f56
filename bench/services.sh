#!/usr/bin/env bash
# The services' write path against SQLite's own rate on this disk, in one run: the raw
# one-upsert-per-transaction baseline (bench/sqlite_upsert_baseline.cpp), then PATCH
# /students/skills/{skill}/performance through velmora-server at 16 and 64 connections.
# Writes bench/results/services.json and prints a Markdown table; then the time to fit one skill's
# tracing parameters to 10,000 students x 20 answers (server/bench/fit_bench.cpp). On demand only,
# never in CI.
# Knobs: BENCH_SERVICES_SECONDS (5 per measurement).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VELMORA_BUILD_DIR:-build}"
seconds="${BENCH_SERVICES_SECONDS:-5}"
[ -f "$build_dir/build.ninja" ] || { echo "missing $build_dir: configure first (make build)" >&2; exit 1; }
cmake --build "$build_dir" --target velmora-server velmora_server_bench velmora_fit_bench >/dev/null

baseline="$build_dir/bench/sqlite-upsert-baseline"
mkdir -p "$(dirname "$baseline")" bench/results
if [ ! -x "$baseline" ] || [ bench/sqlite_upsert_baseline.cpp -nt "$baseline" ]; then
  # shellcheck disable=SC2046 # pkg-config's flags are meant to split into words
  c++ -std=c++20 -O2 -Wall -Wextra -Werror bench/sqlite_upsert_baseline.cpp $(pkg-config --cflags --libs sqlite3) -o "$baseline"
fi
server="$build_dir/server/velmora-server"
load="$build_dir/server/velmora_server_bench"

echo "measuring the SQLite baseline and the PATCH write path (${seconds} s each)..." >&2
base_json="$("$baseline" "$seconds")"
patch16_json="$("$load" --patch 16 "$seconds" "$server")"
patch64_json="$("$load" --patch 64 "$seconds" "$server")"
# Again, so that a burst of noise from another process on the shared cores shows as a spread.
base2_json="$("$baseline" "$seconds")"

BASE="$base_json" BASE2="$base2_json" P16="$patch16_json" P64="$patch64_json" python3 - <<'PY'
import json, os, platform, datetime
base = [json.loads(os.environ["BASE"]), json.loads(os.environ["BASE2"])]
rate = sum(b["upserts_per_second"] for b in base) / len(base)
runs = [json.loads(os.environ["P16"]), json.loads(os.environ["P64"])]
for run in runs:
    run["ratio_to_baseline"] = run["requests_per_second"] / rate
result = {
    "when": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
    "machine": platform.node(),
    "baseline": {"runs": base, "upserts_per_second": rate},
    "patch_performance": runs,
    "targets": {"ratio_at_64_connections": 0.8, "p99_ms_at_64_connections": 10},
}
with open("bench/results/services.json", "w") as out:
    json.dump(result, out, indent=2)
print("| measurement | requests/s | ratio to baseline | median ms | p99 ms | target |")
print("|---|---:|---:|---:|---:|---|")
print(f"| SQLite upsert per transaction (baseline, mean of 2) | {rate:,.0f} | 1.00 | | | |")
for run in runs:
    target = ""
    if run["connections"] == 64:
        ok = run["ratio_to_baseline"] >= 0.8 and run["p99_ms"] < 10
        target = f"≥0.80×, p99 <10 ms: {'met' if ok else 'NOT met'}"
    print(f"| PATCH performance, {run['connections']} connections | {run['requests_per_second']:,.0f} | "
          f"{run['ratio_to_baseline']:.2f} | {run['median_ms']:.2f} | {run['p99_ms']:.2f} | {target} |")
PY

echo
"$build_dir/server/velmora_fit_bench" 10000 20
