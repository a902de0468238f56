#!/usr/bin/env bash
# with_postgres.sh without PostgreSQL's server programs, and with_nginx.sh without nginx: a skip
# (77) for a developer's ctest, a failure (1) when the run asks for the PostgreSQL suites, as
# `make test` does.
set -uo pipefail
here="$(dirname "$0")"
missing=$(mktemp -d)
trap 'rm -rf "$missing"' EXIT
status=0
check() {
  local script=$1 expected=$2 require=$3 actual
  VELMORA_POSTGRES_BIN="$missing" VELMORA_NGINX="$missing/nginx" VELMORA_REQUIRE_POSTGRES="$require" \
    "$here/$script" true 2>/dev/null
  actual=$?
  if [ "$actual" -ne "$expected" ]; then
    echo "$script with VELMORA_REQUIRE_POSTGRES=$require and nothing installed: exit $actual, expected $expected" >&2
    status=1
  fi
}
check with_postgres.sh 77 0
check with_postgres.sh 1 1
check with_nginx.sh 77 0
check with_nginx.sh 1 1
exit $status
