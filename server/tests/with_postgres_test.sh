#!/usr/bin/env bash
# with_postgres.sh without PostgreSQL's server programs: a skip (77) for a developer's ctest, a
# failure (1) when the run asks for the PostgreSQL suites, as `make test` does.
set -uo pipefail
script="$(dirname "$0")/with_postgres.sh"
missing=$(mktemp -d)
trap 'rm -rf "$missing"' EXIT
status=0
check() {
  local expected=$1 require=$2 actual
  VELMORA_POSTGRES_BIN="$missing" VELMORA_REQUIRE_POSTGRES="$require" "$script" true 2>/dev/null
  actual=$?
  if [ "$actual" -ne "$expected" ]; then
    echo "with VELMORA_REQUIRE_POSTGRES=$require and no server programs: exit $actual, expected $expected" >&2
    status=1
  fi
}
check 77 0
check 1 1
exit $status
