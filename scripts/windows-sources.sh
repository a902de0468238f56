#!/usr/bin/env bash
# Sources of the C libraries the Windows build compiles itself, from Debian's source packages:
# Debian ships no MinGW build of them. Only Brotli's decoder is built (the packed UI is
# Brotli-compressed); HTTP goes through Windows' own WinHTTP.
#
#   scripts/windows-sources.sh DEST      unpacks brotli's upstream source to DEST/brotli
#
# The package lists are read into a folder of their own (a deb-src entry for the same archive the
# machine uses), so the machine's apt configuration is left as it is.
set -euo pipefail
dest=${1:?usage: scripts/windows-sources.sh DEST}
[ -f "$dest/brotli/c/include/brotli/decode.h" ] && exit 0

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-sources-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The suite and keyring of the machine's own Debian archive.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
cat >"$work/velmora.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_options=(-o "Dir::Etc::sourcelist=$work/velmora.sources" -o Dir::Etc::sourceparts=- -o "Dir::State::Lists=$work/lists"
  -o APT::Sandbox::User=root)
mkdir -p "$work/lists/partial" "$work/download"
apt-get update "${apt_options[@]}" >/dev/null
(cd "$work/download" && apt-get source --download-only "${apt_options[@]}" brotli >/dev/null)
mkdir -p "$dest/brotli"
tar -xzf "$work"/download/brotli_*.orig.tar.gz -C "$dest/brotli" --strip-components=1
echo "windows-sources: brotli $(ls "$work"/download/brotli_*.dsc | sed 's/.*brotli_\(.*\)\.dsc/\1/') in $dest/brotli"
