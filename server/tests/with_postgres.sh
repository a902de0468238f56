#!/usr/bin/env bash
# Runs a command against a PostgreSQL server of its own: a fresh cluster in a temp directory,
# reachable only through a Unix socket in that directory, stopped and removed when the command
# ends, pass or fail. The command finds the server in VELMORA_TEST_POSTGRES
# (postgresql://velmora@<socket dir>, no database: each test makes its own).
#
#   with_postgres.sh COMMAND [ARGS...]
#
# Exits 77 (skipped) only when the PostgreSQL server programs are not installed, and then 1
# instead when VELMORA_REQUIRE_POSTGRES=1: `make test` sets it, so that a machine without them
# fails the full run rather than passing it with these suites quietly left out.
set -euo pipefail

bin_dir=${VELMORA_POSTGRES_BIN:-}
if [ -z "$bin_dir" ]; then
  for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/initdb" ] && bin_dir=$candidate
  done
fi
if [ -z "$bin_dir" ] || [ ! -x "$bin_dir/initdb" ] || [ ! -x "$bin_dir/pg_ctl" ]; then
  if [ "${VELMORA_REQUIRE_POSTGRES:-0}" = 1 ]; then
    echo "with_postgres.sh: failed: the PostgreSQL server programs (initdb, pg_ctl) are not installed," \
      "and VELMORA_REQUIRE_POSTGRES=1 asks for these suites to run" >&2
    exit 1
  fi
  echo "with_postgres.sh: skipped: the PostgreSQL server programs (initdb, pg_ctl) are not installed" >&2
  exit 77
fi

# PostgreSQL refuses to run as root, and CI runs as root: the cluster then belongs to nobody.
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(runuser -u nobody --)
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pg.XXXXXX")
# From inside $dir: the cluster's owner may not be allowed into the caller's directory.
as_owner_in_dir() { (cd "$dir" && "${as_owner[@]}" "$@"); }
cleanup() {
  as_owner_in_dir "$bin_dir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 700 "$dir"
[ ${#as_owner[@]} -eq 0 ] || chown nobody "$dir"

# Trust on the socket alone: nothing listens on TCP, and only the owner of $dir (and root)
# can reach the socket inside it.
as_owner_in_dir "$bin_dir/initdb" -D "$dir/data" -U velmora --auth=trust --encoding=UTF8 --locale=C.UTF-8 \
  >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
# No fsync: the cluster is thrown away, and the tests should spend their time in our code, not
# waiting on the disk. VELMORA_POSTGRES_OPTIONS (more -c settings) overrides, as the benchmark does.
as_owner_in_dir "$bin_dir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  -o "-c listen_addresses='' -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300 ${VELMORA_POSTGRES_OPTIONS:-}" \
  start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }

# The socket directory goes into the URL's host, percent-encoded.
export VELMORA_TEST_POSTGRES="postgresql://velmora@${dir//\//%2F}"
"$@"
