#!/usr/bin/env bash
# Takes the main-menu picture that the desktop package ships (config/linux/screenshot-main-menu.png,
# named by the AppStream metadata): the release build's program, signed in as a sample student at
# its own services on the default ports, in a window under Xvfb. Run after `make package` when the
# main menu changes; needs ports 47810 and 47811 free.
set -euo pipefail
cd "$(dirname "$0")/.."

program=build-release/src/velmora
server=build-release/server/velmora-server
output=config/linux/screenshot-main-menu.png
kt_port=$(sed -n 's/^VELMORA_KNOWLEDGE_TRACING_PORT:STRING=//p' build-release/CMakeCache.txt)

work=$(mktemp -d)
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if port_open "$kt_port"; then echo "port $kt_port is taken: stop what listens there first" >&2; exit 1; fi

mkdir -m 700 "$work/server" "$work/home"
"$server" --data-dir "$work/server" --password-hash-cost min > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do port_open "$kt_port" && break; sleep 0.1; done

app_data="$work/home/data/com.Velmora.app"
mkdir -p "$app_data"
base="http://127.0.0.1:$kt_port"
curl -sf -o /dev/null -H 'content-type: application/json' \
  -d '{"first_name":"Ada","last_name":"Lovelace","username":"ada","password":"analytical engine"}' \
  "$base/accounts/register"
curl -sf -o "$app_data/refresh.txt" -H 'content-type: application/json' \
  -d '{"username":"ada","password":"analytical engine"}' "$base/accounts/login"

cat > "$work/in-display.sh" <<'EOS'
"$PROGRAM" &
pid=$!
for _ in $(seq 300); do [ -s "$APP_DATA/jwt.txt" ] && break; sleep 0.1; done
sleep 3  # the main menu draws after the sign-in check answers
window=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Velmora".*/\1/p' | head -n 1)
import -window "$window" "$OUTPUT"
kill $pid
EOS
env HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  PROGRAM="$program" APP_DATA="$app_data" OUTPUT="$work/shot.png" \
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/in-display.sh"
# A palette PNG keeps the picture small; the interface has few colours.
convert "$work/shot.png" -strip +dither -colors 128 "PNG8:$output"
echo "wrote $output ($(stat -c %s "$output") bytes)"
