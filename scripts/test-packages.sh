#!/usr/bin/env bash
# Checks the two Debian packages that `make package` writes to build-release/: their control data
# and contents, the distribution's own checkers (lintian, desktop-file-validate, appstreamcli,
# systemd-analyze), and an install test: dpkg -i both, start the installed services and program,
# see the window, dpkg --purge both, and check that nothing they installed is left.
set -uo pipefail
cd "$(dirname "$0")/.."

release_dir=build-release
cache="$release_dir/CMakeCache.txt"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache" 2>/dev/null; }
version=$(cache_value CMAKE_PROJECT_VERSION)
kt_port=$(cache_value VELMORA_KNOWLEDGE_TRACING_PORT)
qg_port=$(cache_value VELMORA_QUESTION_GENERATION_PORT)
arch=$(dpkg --print-architecture)
packages=(velmora velmora-server)
declare -A deb=(
  [velmora]="$release_dir/velmora_${version}_${arch}.deb"
  [velmora-server]="$release_dir/velmora-server_${version}_${arch}.deb"
)

passed=0 failed=0 skipped=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
skip() { echo "skipped: $1"; skipped=$((skipped + 1)); }
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }
indent() { sed 's/^/    /'; }
finish() {
  echo "packages: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
  exit
}

if [ -z "$version" ] || [ ! -f "${deb[velmora]}" ] || [ ! -f "${deb[velmora-server]}" ]; then
  fail "both packages are in $release_dir/ (make package builds them)"
  finish
fi

work=$(mktemp -d /tmp/velmora-packages.XXXXXX)
installed=no
server_pid=""
# The server may run under strace, which outlives a stop signal: the program itself is stopped.
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill $(pgrep -P "$server_pid") "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
}
velmora_pid="" xvfb_pid=""
stop_display() {
  [ -z "$velmora_pid" ] || { kill "$velmora_pid" 2>/dev/null; wait "$velmora_pid" 2>/dev/null; }
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  velmora_pid="" xvfb_pid=""
}
cleanup() {
  stop_display
  stop_server
  if [ "$installed" = yes ]; then dpkg --purge "${packages[@]}" >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

for p in "${packages[@]}"; do
  dpkg-deb -x "${deb[$p]}" "$work/$p" && dpkg-deb -e "${deb[$p]}" "$work/$p.control" ||
    { fail "unpacking ${deb[$p]}"; finish; }
done
desktop_root="$work/velmora"
server_root="$work/velmora-server"

# --- Control data: one version, dependencies found by dpkg-shlibdeps, fonts recommended ---------
field_matches() { dpkg-deb -f "${deb[$1]}" "$2" | grep -Eq -- "$3"; }
while read -r package field pattern; do
  check "$package: $field matches $pattern" field_matches "$package" "$field" "$pattern"
done <<EOF
velmora          Version      ^${version//./\\.}\$
velmora-server   Version      ^${version//./\\.}\$
velmora          Depends      (^|, )libwebkit2gtk-4\.1-0
velmora          Depends      (^|, )libcurl4
velmora-server   Depends      (^|, )libsodium23
velmora-server   Depends      (^|, )libsqlite3-0
velmora          Recommends   (^|, )fonts-noto-cjk(\$|,)
velmora          Recommends   (^|, )fonts-noto-core(\$|,)
EOF
check "velmora-server: /etc/default/velmora-server is a conffile" \
  grep -qx /etc/default/velmora-server "$work/velmora-server.control/conffiles"

# --- Contents --------------------------------------------------------------------------------------
has_file() { [ -f "$1/$2" ] || { echo "    missing: /$2"; false; }; }
while read -r package path; do
  check "$package ships /$path" has_file "$work/$package" "$path"
done <<EOF
velmora          usr/bin/velmora
velmora          usr/share/applications/com.Velmora.app.desktop
velmora          usr/share/metainfo/com.Velmora.app.metainfo.xml
velmora          usr/share/icons/hicolor/scalable/apps/com.Velmora.app.svg
velmora          usr/share/doc/velmora/screenshot-main-menu.png
velmora          usr/share/man/man1/velmora.1.gz
velmora-server   usr/bin/velmora-server
velmora-server   usr/lib/systemd/system/velmora-server.service
velmora-server   etc/default/velmora-server
velmora-server   usr/share/man/man1/velmora-server.1.gz
EOF
# Every icon size the configuration holds, byte for byte.
for icon in config/icons/hicolor/*/com.Velmora.app.png; do
  size=$(basename "$(dirname "$icon")")
  check "velmora ships the $size icon" cmp -s "$icon" "$desktop_root/usr/share/icons/hicolor/$size/apps/com.Velmora.app.png"
done

stripped() { file -b "$1" | grep -q ', stripped'; }
for program in "$desktop_root/usr/bin/velmora" "$server_root/usr/bin/velmora-server"; do
  check "$(basename "$program") is stripped" stripped "$program"
done
echo "sizes: velmora $(stat -c %s "$desktop_root/usr/bin/velmora") bytes," \
  "velmora-server $(stat -c %s "$server_root/usr/bin/velmora-server") bytes;" \
  "$(basename "${deb[velmora]}") $(stat -c %s "${deb[velmora]}") bytes," \
  "$(basename "${deb[velmora-server]}") $(stat -c %s "${deb[velmora-server]}") bytes"

# --- The one version, everywhere it is shown -------------------------------------------------------
shows_version() { local shown; shown=$("$@") && [ "$shown" = "$expected" ] || { echo "    got: $shown"; false; }; }
expected="velmora-server $version"
check "velmora-server --version names $version" shows_version "$server_root/usr/bin/velmora-server" --version
expected="$version"
check "the AppStream release is $version" shows_version \
  sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$desktop_root/usr/share/metainfo/com.Velmora.app.metainfo.xml"
for p in "${packages[@]}"; do
  expected="$p ($version)"
  check "$p: the changelog's newest entry is $version" shows_version \
    sh -c 'zcat "$1" | head -n 1 | cut -d " " -f 1,2' sh "$work/$p/usr/share/doc/$p/changelog.gz"
done

# --- Installing the services does not listen beyond loopback -------------------------------------
loopback_only() {
  local addresses
  addresses=$(grep -Eho '(KNOWLEDGE_TRACING|QUESTION_GENERATION)_LISTEN=[^ ]*' "$@" | cut -d = -f 2)
  [ "$(echo "$addresses" | grep -c .)" -eq "$((2 * $#))" ] &&
    ! echo "$addresses" | grep -Ev '^(127\.[0-9.]+|\[::1\]|localhost):[0-9]+$'
}
check "the unit and /etc/default/velmora-server listen on loopback only" loopback_only \
  "$server_root/etc/default/velmora-server" "$server_root/usr/lib/systemd/system/velmora-server.service"

# --- The distribution's checkers -------------------------------------------------------------------
for p in "${packages[@]}"; do
  # Overrides, each with its reason, ship in the package as /usr/share/lintian/overrides/<name>.
  out=$(lintian --fail-on error --color never "${deb[$p]}" 2>&1)
  status=$?
  echo "$out" | grep -v 'running with root privileges' | grep . | indent
  check "lintian finds no error in $p" [ "$status" -eq 0 ]
done
check "desktop-file-validate accepts the desktop entry" \
  desktop-file-validate "$desktop_root/usr/share/applications/com.Velmora.app.desktop"
check "appstreamcli validate accepts the metainfo" \
  appstreamcli validate --no-net "$desktop_root/usr/share/metainfo/com.Velmora.app.metainfo.xml"
unit="$server_root/usr/lib/systemd/system/velmora-server.service"
if ! command -v systemd-analyze >/dev/null; then
  skip "systemd-analyze verify: systemd-analyze is not installed"
else
  # A copy whose ExecStart names the unpacked program, so that verify finds it before installation.
  # verify only warns about an unknown key or a bad value, and a misspelt hardening setting is a
  # protection silently lost: any message at all fails the check.
  mkdir -p "$work/unit"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$server_root/usr/bin/|" "$unit" > "$work/unit/velmora-server.service"
  out=$(systemd-analyze verify --man=no "$work/unit/velmora-server.service" 2>&1)
  status=$?
  if grep -q 'Unit sysinit.target not found' <<< "$out"; then
    skip "systemd-analyze verify: this machine has no systemd unit tree to check the unit against"
  else
    echo "$out" | grep . | indent
    quiet_success() { [ "$status" -eq 0 ] && [ -z "$out" ]; }
    check "systemd-analyze verify accepts the unit" quiet_success
  fi
fi

# --- Install test ---------------------------------------------------------------------------------
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
installed_elsewhere=""
for p in "${packages[@]}"; do
  state=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != not-installed ] && installed_elsewhere="$installed_elsewhere $p ($state)"
done
# Every file the packages ship, relative to /; one already on the machine would be overwritten by
# the installation and deleted by the purge.
(cd "$desktop_root" && find . ! -type d; cd "$server_root" && find . ! -type d) | sed 's|^\./|/|' > "$work/files"
(cd "$desktop_root" && find . -mindepth 1 -type d; cd "$server_root" && find . -mindepth 1 -type d) |
  sed 's|^\./|/|' | sort -u > "$work/dirs"
wants_link=/etc/systemd/system/multi-user.target.wants/velmora-server.service
present=$(while read -r f; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done < <(cat "$work/files"; echo "$wants_link"))

if [ "$(id -u)" -ne 0 ]; then
  skip "install test: dpkg -i needs root"
elif [ -n "$installed_elsewhere" ]; then
  skip "install test: already on this machine:$installed_elsewhere"
elif [ -n "$present" ]; then
  skip "install test: files of the packages already exist: $(echo $present)"
elif port_open "$kt_port" || port_open "$qg_port"; then
  skip "install test: port $kt_port or $qg_port is taken, and the installed program only talks to those"
else
  while read -r d; do [ -e "$d" ] || echo "$d"; done < "$work/dirs" > "$work/new-dirs"
  installed=yes
  out=$(DEBIAN_FRONTEND=noninteractive dpkg -i "${deb[velmora]}" "${deb[velmora-server]}" 2>&1)
  status=$?
  [ $status -eq 0 ] || echo "$out" | indent
  check "dpkg -i installs both packages" [ $status -eq 0 ]

  # The services by hand (no systemd runs here), on the default ports the program was built for,
  # as an unprivileged user like the service's own (root makes calls that user never does, such
  # as SQLite handing its journal files to the database's owner), under strace when it is there:
  # see the system call check below.
  chmod 711 "$work"
  mkdir -m 700 "$work/server"
  chown 65534:65534 "$work/server"
  tracer=()
  command -v strace >/dev/null && tracer=(strace -f -qq -o "$work/server/syscalls")
  setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    "${tracer[@]}" /usr/bin/velmora-server --data-dir "$work/server/data" --password-hash-cost min \
    > "$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do port_open "$kt_port" && port_open "$qg_port" && break; sleep 0.1; done
  port_open "$kt_port" || indent < "$work/server.log"
  check "the installed velmora-server listens on ports $kt_port and $qg_port" port_open "$kt_port"

  # A signed-in student: the program's start-up screen validates the stored refresh token at the
  # knowledge-tracing service and stores the access token it gets, which shows that the installed
  # program runs its packed UI and reaches the installed services.
  home="$work/home"
  app_data="$home/data/com.Velmora.app"
  mkdir -p -m 700 "$home" "$home/runtime" "$home/data" "$app_data"
  base="http://127.0.0.1:$kt_port"
  curl -sf -o /dev/null -H 'content-type: application/json' \
    -d '{"first_name":"Ada","last_name":"Lovelace","username":"ada","password":"analytical engine"}' \
    "$base/accounts/register" &&
    curl -sf -o "$app_data/refresh.txt" -H 'content-type: application/json' \
      -d '{"username":"ada","password":"analytical engine"}' "$base/accounts/login"
  check "a student account on the installed services" [ -s "$app_data/refresh.txt" ]

  # An X server of its own that picks a free display itself: xvfb-run -a can race another
  # Xvfb starting at the same moment for the same display number.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
  xvfb_pid=$!
  # Until the server answers on the display it named, not merely until it named one: a window
  # started any earlier finds no display to open.
  display=""
  for _ in $(seq 300); do
    [ -s "$work/display" ] && display=":$(head -n 1 "$work/display")" &&
      DISPLAY="$display" xwininfo -root >/dev/null 2>&1 && break
    display=""
    sleep 0.1
  done
  [ -n "$display" ] || echo "    Xvfb gave no display within 30 s (it wrote '$(cat "$work/display" 2>/dev/null)')"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$display" HOME="$home" \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    /usr/bin/velmora > "$work/velmora.log" 2>&1 &
  velmora_pid=$!
  window=no signed_in=no
  for _ in $(seq 600); do
    kill -0 "$velmora_pid" 2>/dev/null || break
    [ $window = yes ] || { DISPLAY="$display" xwininfo -root -tree | grep -q '"Velmora"' && window=yes; }
    [ $signed_in = yes ] || { [ -s "$app_data/jwt.txt" ] && signed_in=yes; }
    [ $window = yes ] && [ $signed_in = yes ] && break
    sleep 0.1
  done
  stop_display
  [ $window = yes ] && [ $signed_in = yes ] || { echo "display $display:"; cat "$work/velmora.log" "$work/xvfb.log"; } | indent
  check "the installed velmora opens a window titled Velmora" [ $window = yes ]
  check "the installed velmora signs the student in at the installed services" [ $signed_in = yes ]

  # The rest of what a student does, for the system call check: questions, progress, history.
  token=$(cat "$app_data/jwt.txt" 2>/dev/null)
  qg="http://127.0.0.1:$qg_port"
  while read -r method url body; do
    curl -sf -o /dev/null -X "$method" -H "authorization: Bearer $token" \
      ${body:+-H 'content-type: application/json' -d "$body"} "$url" || echo "    refused: $method $url"
  done <<EOF
GET    $qg/modules
GET    $qg/generate/Fractions?amount=3
GET    $qg/generate_word/Ratios?amount=3
PATCH  $base/students/skills/Fractions/performance  {"correct":true}
POST   $base/students/skills/Fractions/log
GET    $base/students/skills/Fractions/history
EOF
  stop_server

  # No systemd runs here to apply the unit's SystemCallFilter, so compare what the server called
  # while serving with what that filter lets through: a call outside it would fail with EPERM
  # in the service.
  expand_group() {
    systemd-analyze syscall-filter "$1" | tail -n +2 | sed 's/#.*//; s/^ *//' | grep . |
      while read -r item; do case $item in @*) expand_group "$item" ;; *) echo "$item" ;; esac; done
  }
  if [ ${#tracer[@]} -eq 0 ] || ! command -v systemd-analyze >/dev/null; then
    skip "system calls within the unit's filter: needs strace and systemd-analyze"
  else
    : > "$work/allowed"; : > "$work/denied"
    sed -n 's/^SystemCallFilter=//p' /usr/lib/systemd/system/velmora-server.service | while read -r filter; do
      list="$work/allowed"
      case $filter in "~"*) list="$work/denied"; filter=${filter#"~"} ;; esac
      for item in $filter; do case $item in @*) expand_group "$item" ;; *) echo "$item" ;; esac; done >> "$list"
    done
    sed -En 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$work/server/syscalls" | sort -u > "$work/used"
    outside=$( (comm -23 "$work/used" <(sort -u "$work/allowed"); comm -12 "$work/used" <(sort -u "$work/denied")) | sort -u)
    [ -z "$outside" ] || echo "    outside the filter: $(echo $outside)"
    calls_within() { [ -s "$work/used" ] && [ -z "$outside" ]; }
    check "the server's $(wc -l < "$work/used") kinds of system call are all within the unit's filter" calls_within
  fi

  # What an administrator would have done: enable the service (made by hand as systemctl would,
  # since no systemd runs here); the purge must take that away with the package.
  wants_dir=$(dirname "$wants_link")
  made_wants_dir=no
  [ -d "$wants_dir" ] || { mkdir -p "$wants_dir" && made_wants_dir=yes; }
  ln -s /usr/lib/systemd/system/velmora-server.service "$wants_link"

  out=$(dpkg --purge "${packages[@]}" 2>&1)
  status=$?
  [ $status -eq 0 ] || echo "$out" | indent
  check "dpkg --purge removes both packages" [ $status -eq 0 ]
  installed=no
  left=$(cat "$work/files" "$work/new-dirs" - <<< "$wants_link" |
    while read -r f; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done)
  [ $made_wants_dir = no ] || rmdir "$wants_dir"
  [ -z "$left" ] || echo "$left" | indent
  check "nothing the packages installed is left" [ -z "$left" ]
fi

finish
