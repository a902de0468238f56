#!/usr/bin/env bash
# PATCH /students/skills/{skill}/performance throughput and latency at 16 and 64 connections for
# one instance on SQLite, one on PostgreSQL and two side by side on one PostgreSQL database, in one
# run, each against the SQLite figure at the same connections. PostgreSQL is a throw-away cluster
# (server/tests/with_postgres.sh) with fsync on and synchronous_commit off: as durable as SQLite's
# WAL with synchronous=NORMAL, which the services use, so neither side is flattered.
# Writes bench/results/postgres.json and prints a Markdown table. On demand only, never in CI.
# Knobs: BENCH_SERVICES_SECONDS (5 per measurement).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VELMORA_BUILD_DIR:-build}"
seconds="${BENCH_SERVICES_SECONDS:-5}"
[ -f "$build_dir/build.ninja" ] || { echo "missing $build_dir: configure first (make build)" >&2; exit 1; }
cmake --build "$build_dir" --target velmora-server velmora_server_bench >/dev/null
mkdir -p bench/results

export BENCH_SERVER="$(realpath "$build_dir/server/velmora-server")"
export BENCH_LOAD="$(realpath "$build_dir/server/velmora_server_bench")"
export BENCH_SECONDS="$seconds"
export VELMORA_POSTGRES_OPTIONS="-c fsync=on -c synchronous_commit=off -c full_page_writes=on"

echo "measuring SQLite, PostgreSQL and two instances on PostgreSQL at 16 and 64 connections (${seconds} s each)..." >&2
server/tests/with_postgres.sh bash -c '
  set -euo pipefail
  key_dir=$(mktemp -d)
  trap "rm -rf $key_dir" EXIT
  # One key for every instance, as a deployment shares it.
  head -c 32 /dev/urandom | od -An -tx1 | tr -d " \n" >"$key_dir/jwt.key"
  chmod 600 "$key_dir/jwt.key"
  run=0
  for connections in 16 64; do
    echo "{\"setup\": \"sqlite\", \"instances\": 1, \"result\": $("$BENCH_LOAD" --patch "$connections" "$BENCH_SECONDS" "$BENCH_SERVER")}"
    for instances in 1 2; do
      run=$((run + 1))
      psql -q "$VELMORA_TEST_POSTGRES/postgres" -c "CREATE DATABASE bench_$run"
      echo "{\"setup\": \"postgres\", \"instances\": $instances, \"result\": $("$BENCH_LOAD" --patch "$connections" "$BENCH_SECONDS" "$BENCH_SERVER" \
        --instances "$instances" -- --database "$VELMORA_TEST_POSTGRES/bench_$run" --jwt-key-file "$key_dir/jwt.key")}"
    done
  done
' >bench/results/postgres.jsonl

python3 - <<'PY'
import json, platform, datetime
runs = [json.loads(line) for line in open("bench/results/postgres.jsonl")]
sqlite = {r["result"]["connections"]: r["result"] for r in runs if r["setup"] == "sqlite"}
for r in runs:
    r["ratio_to_sqlite"] = r["result"]["requests_per_second"] / sqlite[r["result"]["connections"]]["requests_per_second"]
with open("bench/results/postgres.json", "w") as out:
    json.dump({"when": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
               "machine": platform.node(), "runs": runs}, out, indent=2)
names = {("sqlite", 1): "one instance, SQLite", ("postgres", 1): "one instance, PostgreSQL",
         ("postgres", 2): "two instances, one PostgreSQL database"}
print("| connections | setup | requests/s | ratio to SQLite | median ms | p99 ms | errors |")
print("|---:|---|---:|---:|---:|---:|---:|")
for r in sorted(runs, key=lambda r: (r["result"]["connections"], r["setup"] != "sqlite", r["instances"])):
    res = r["result"]
    print(f"| {res['connections']} | {names[(r['setup'], r['instances'])]} | {res['requests_per_second']:,.0f} | "
          f"{r['ratio_to_sqlite']:.2f} | {res['median_ms']:.2f} | {res['p99_ms']:.2f} | {res['errors']} |")
PY
rm -f bench/results/postgres.jsonl
