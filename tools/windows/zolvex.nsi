; Installer of the Windows programs: the program folder as the programs expect it (the programs, Lang\,
; Tips.Txt, docs\) under Program Files, an uninstaller, and the entry in "Apps & features".
; Built by tools/build-windows.sh: makensis -DVERSION=... -DSTAGE=<program folder> -DOUTFILE=<setup.exe>
; A 64-bit installer for 64-bit programs (and one that a 64-bit-only Wine can run).
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "x64.nsh"

Name "zolvex ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\zolvex"
InstallDirRegKey HKLM "Software\zolvex" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails show

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zolvex"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Spanish"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "zolvex needs a 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Section "zolvex" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\zolvex" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "zolvex"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

; What the installer put there goes (Lang\ and docs\ are the program's own); settings.ini and
; anything else the user added stay.
Section "Uninstall"
  ExecWait '"$INSTDIR\haltzen.exe" UKM'
  Delete "$INSTDIR\zolvex.exe"
  Delete "$INSTDIR\zolvex-cli.exe"
  Delete "$INSTDIR\haltzen.exe"
  Delete "$INSTDIR\Tips*.Txt"
  Delete "$INSTDIR\README.md"
  RMDir /r "$INSTDIR\Lang"
  RMDir /r "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\zolvex"
SectionEnd
