#!/usr/bin/env bash
# Runs a command that puts nginx in front of the services: the command finds the program in
# VELMORA_TEST_NGINX and starts it itself, from a configuration and prefix of its own in a temp
# directory (see support/nginx_proxy.h). Meant to run inside with_postgres.sh, since the
# instances behind the proxy share one PostgreSQL database.
#
#   with_nginx.sh COMMAND [ARGS...]
#
# Exits 77 (skipped) only when nginx is not installed, and then 1 instead when
# VELMORA_REQUIRE_POSTGRES=1: `make test` sets it for every suite of the several-instance
# deployment, so that a machine without nginx fails the full run rather than passing it with the
# proxy suites quietly left out.
set -euo pipefail

nginx=${VELMORA_NGINX:-}
if [ -z "$nginx" ]; then
  nginx=$(command -v nginx || true)
  [ -n "$nginx" ] || nginx=/usr/sbin/nginx
fi
if [ ! -x "$nginx" ]; then
  if [ "${VELMORA_REQUIRE_POSTGRES:-0}" = 1 ]; then
    echo "with_nginx.sh: failed: nginx is not installed (apt-get install nginx-light)," \
      "and VELMORA_REQUIRE_POSTGRES=1 asks for the proxy suites to run" >&2
    exit 1
  fi
  echo "with_nginx.sh: skipped: nginx is not installed (apt-get install nginx-light)" >&2
  exit 77
fi
export VELMORA_TEST_NGINX="$nginx"
"$@"
