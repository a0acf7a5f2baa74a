; The installer of Vornicle for Windows (makensis, from scripts/windows).
; Defined on the command line: VERSION, STAGE (the staged files: bin/ and
; share/), ICON, OUTFILE.
;
; Installs under Program Files: the programs and their DLLs in bin\, the
; marker share\vornicle\installed (an installed program keeps its data in
; %LOCALAPPDATA%\vornicle), a Start menu entry 食堂消费核对 that starts the
; window after `vornicle-cli init` (the window's --init), and an uninstaller
; in Add/Remove Programs. The uninstaller removes only what it installed:
; the data folder of each user stays.
; A 64-bit installer for the 64-bit programs (it also runs where only
; 64-bit programs can: wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "x64.nsh"

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vornicle"
!define MENU_ENTRY "食堂消费核对"

Name "${MENU_ENTRY} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Vornicle"
RequestExecutionLevel admin
ShowInstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetRegView 64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "本程序需要64位Windows。"
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Vornicle"
  SetOutPath "$INSTDIR\bin"
  File /r "${STAGE}/bin/*.*"
  SetOutPath "$INSTDIR\share\vornicle"
  File "${STAGE}/share/vornicle/installed"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${MENU_ENTRY}.lnk" "$INSTDIR\bin\vornicle.exe" "--init" "$INSTDIR\bin\vornicle.exe" 0

  WriteRegStr HKLM "${KEY}" "DisplayName" "${MENU_ENTRY} (Vornicle)"
  WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${KEY}" "Publisher" "Vornicle"
  WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\bin\vornicle.exe"
  WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${MENU_ENTRY}.lnk"
  RMDir /r "$INSTDIR\bin"
  Delete "$INSTDIR\share\vornicle\installed"
  RMDir "$INSTDIR\share\vornicle"
  RMDir "$INSTDIR\share"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
