; The Windows installer: a per-user install, without elevation, under
; %LOCALAPPDATA%\Programs\Velmora, with a Start-menu shortcut and an uninstaller registered under the
; user's own uninstall key. Built by cmake/windows.cmake (target windows_installer) with
;   makensis -DVERSION=x.y.z -DBUILD_DIR=<build-mingw> -DCONFIG_DIR=<config/windows> -DOUTFILE=<exe>
; and tested silently (/S) under wine by scripts/windows-wine-tests.sh.

; A 64-bit installer for the 64-bit program: it runs wherever velmora.exe can.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The Evergreen runtime's client key, where its installer records the version ("pv").
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
Icon "${CONFIG_DIR}/velmora.ico"
UninstallIcon "${CONFIG_DIR}/velmora.ico"
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "LegalCopyright" "${PRODUCT}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Sets $0 to the installed runtime's version, or to "" when there is none.
Function FindWebView2Runtime
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  SetRegView 64
  StrCmp $0 "" 0 +2
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 +2
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ; An uninstalled runtime leaves its key with version 0.0.0.0.
  StrCmp $0 "0.0.0.0" 0 +2
    StrCpy $0 ""
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}/velmora.exe"
  ; The WebView2 loader, where a build has one: the WebView2 SDK's, put beside velmora.exe.
  !if /FileExists "${BUILD_DIR}/WebView2Loader.dll"
    File "${BUILD_DIR}/WebView2Loader.dll"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Velmora shows its pages with the system's WebView2 runtime, which Windows 11 carries and most
  ; Windows 10 machines have; where it is missing the student is told where to get it.
  Call FindWebView2Runtime
  StrCmp $0 "" 0 runtime_found
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed: get it from ${WEBVIEW2_DOWNLOAD}"
    MessageBox MB_YESNO|MB_ICONINFORMATION "Velmora needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nOpen its download page now?" /SD IDNO IDNO runtime_found
    ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
  runtime_found:
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\velmora.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
