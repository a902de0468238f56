#!/usr/bin/env bash
# Installs Velmora silently (/S) into the wine prefix in force, checks that the program, the
# uninstaller, the Start-menu shortcut and the user's uninstall entry are there, uninstalls it
# silently and checks that all of them are gone.
#
#   WINE=wine scripts/windows-installer-test.sh Velmora-<version>-setup.exe
set -uo pipefail
installer=$1
wine=${WINE:-wine}
status=0
fail() { echo "  FAILED: $*" >&2; status=1; }
# A Windows folder of the prefix as a Linux path.
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$("$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
appdata=$("$wine" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
folder=$(unix_path "$local_appdata\\Programs\\Velmora")
shortcut=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora.lnk")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'

# The installer and its uninstaller end before their work does (the uninstaller runs from a copy
# of itself): wait for every process of the prefix.
"$wine" "$installer" /S
"$wine"server -w 2>/dev/null || wineserver -w
for file in velmora.exe uninstall.exe; do
  [ -f "$folder/$file" ] || fail "$file is not in $folder"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
entry=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
grep -q 'DisplayName.*Velmora' <<<"$entry" || fail "no uninstall entry under $key"
grep -q 'UninstallString.*uninstall.exe' <<<"$entry" || fail "the uninstall entry names no uninstaller"
[ $status = 0 ] && echo "  installed: $(ls "$folder" | tr "\n" " ")and the shortcut and uninstall entry"

"$wine" "$folder/uninstall.exe" /S
"$wine"server -w 2>/dev/null || wineserver -w
[ ! -e "$folder" ] || fail "$folder is still there: $(ls "$folder")"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
[ $status = 0 ] && echo "  uninstalled: the folder, the shortcut and the entry are gone"
exit $status
