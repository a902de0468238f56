#!/usr/bin/env bash
# Installs what building, running and testing need on Debian/Ubuntu. Quiet and quick when all is
# present; run as root or with sudo available.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev libssl-dev ca-certificates
  libgtest-dev libgmock-dev
  libwebkit2gtk-4.1-dev
  libboost1.81-dev libsodium-dev libsqlite3-dev libpq-dev libicu-dev
  # The end-to-end suites read back what reached the reference services from their database.
  sqlite3
  postgresql
  # The proxy suites put nginx in front of two service instances (server/tests/with_nginx.sh).
  nginx-light
  xvfb xauth webkit2gtk-driver x11-utils imagemagick libx11-dev libxext-dev libxdamage-dev
  file curl lintian desktop-file-utils appstream systemd strace
  clang libclang-rt-dev clang-format clang-tidy
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 nsis
  nodejs npm
  # What the desktop package recommends, so that students' names in Chinese, Japanese, Korean,
  # Arabic, Devanagari and other scripts show as letters, not boxes, in the window and its tests.
  fonts-noto-core fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # A newer npm from elsewhere counts as present.
    if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages, pinned by the lock files; reinstalled only when a lock file changed.
for dir in ui e2e; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.velmora-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error --ignore-scripts)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
