; The installer of the add-on for Windows: copies qndLumvexIE.dll into a folder of the user's
; choice, registers it, lists it among the installed programs, and writes an uninstaller that
; undoes exactly that. Both run silently with /S.
;
;   makensis -DDLL=qndLumvexIE.dll -DOUTFILE=qndLumvexIE-setup.exe -DVERSION=20270102 qndLumvexIE.nsi
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef DLL
  !error "DLL must name the module to install (-DDLL=...)"
!endif
!ifndef OUTFILE
  !define OUTFILE "qndLumvexIE-setup.exe"
!endif
!ifndef VERSION
  !define VERSION "0"
!endif

!include FileFunc.nsh

!define NAME "tamur! Lumvex"
!define MAKER "Tamur Software"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qndLumvexIE"

Name "${NAME}"
OutFile "${OUTFILE}"
; A 32-bit module for the browser's 32-bit half: Program Files (x86) on a 64-bit system.
InstallDir "$PROGRAMFILES\qndLumvexIE"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory "" "" CheckFolder
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A folder given with /D that the installer cannot take is dropped, and it would go to its
; default folder instead: that is refused, as any folder that cannot be written. (The installer
; takes /D out of $CMDLINE, so the process's own command line tells what was asked.)
Function .onInit
  System::Call 'kernel32::GetCommandLineW() t .R0'
  ClearErrors
  ${GetOptions} $R0 "/D=" $R1
  IfErrors done
  StrCmp $R1 $INSTDIR done
    MessageBox MB_OK|MB_ICONSTOP "The add-on cannot be installed in $R1: the folder cannot be made." /SD IDOK
    SetErrorLevel 2
    Quit
done:
FunctionEnd

; Whether the installer may write in $INSTDIR: makes it, then a file in it. $0 is 1 when it may.
Function TryFolder
  StrCpy $0 0
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $1 "$INSTDIR\qndLumvexIE-setup.tmp" w
  IfErrors done
  FileClose $1
  Delete "$INSTDIR\qndLumvexIE-setup.tmp"
  StrCpy $0 1
done:
FunctionEnd

; The directory page's check: a folder that cannot be written is refused, and the page stays.
Function CheckFolder
  Call TryFolder
  StrCmp $0 1 +3
    MessageBox MB_OK|MB_ICONSTOP "The add-on cannot be installed in $INSTDIR: the folder cannot be written. Choose another folder."
    Abort
FunctionEnd

Section "Install"
  ; A silent run has no directory page: the same check, then the end.
  Call TryFolder
  StrCmp $0 1 writable
    MessageBox MB_OK|MB_ICONSTOP "The add-on cannot be installed in $INSTDIR: the folder cannot be written." /SD IDOK
    SetErrorLevel 2
    Quit
writable:
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=qndLumvexIE.dll" "${DLL}"
  IfErrors 0 copied
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\qndLumvexIE.dll cannot be written; close the browser and try again." /SD IDOK
    SetErrorLevel 2
    Quit
copied:
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ClearErrors
  RegDLL "$INSTDIR\qndLumvexIE.dll"
  IfErrors 0 registered
    MessageBox MB_OK|MB_ICONSTOP "The add-on could not be registered." /SD IDOK
    Delete "$INSTDIR\qndLumvexIE.dll"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    SetErrorLevel 2
    Quit
registered:
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; What the installer put there and nothing else: the folder goes only when it is empty then. A
; module the browser still holds goes at the next start of Windows.
Section "Uninstall"
  UnRegDLL "$INSTDIR\qndLumvexIE.dll"
  Delete /REBOOTOK "$INSTDIR\qndLumvexIE.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
