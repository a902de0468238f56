#!/usr/bin/env bash
# Starts the reference services on loopback (unless they are already up), runs the program, and
# stops the services again when its window closes.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VELMORA_BUILD_DIR:-build}"
program="$build_dir/src/velmora"
server="$build_dir/server/velmora-server"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap cleanup EXIT INT TERM

kt_port=$(sed -n 's/^VELMORA_KNOWLEDGE_TRACING_PORT:STRING=//p' "$build_dir/CMakeCache.txt")
if port_open "$kt_port"; then
  echo "Reference services already listening on 127.0.0.1:$kt_port; using them."
else
  log="$data_home/velmora-server/server.log"
  mkdir -p -m 700 "$(dirname "$log")"
  "$server" --data-dir "$data_home/velmora-server" >"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do port_open "$kt_port" && break; sleep 0.1; done
  port_open "$kt_port" || { echo "The reference services did not start; see $log" >&2; exit 1; }
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the window under Xvfb (invisible)." >&2
  exec_cmd=(xvfb-run -a -s "-screen 0 1280x800x24" "$program")
else
  exec_cmd=("$program")
fi
"${exec_cmd[@]}"
