; Zentavo's installer for Windows, made on Linux with NSIS's makensis by
; scripts/make-windows-release (and by the Windows build's installer tests):
;
;   makensis -DVERSION=0.5.78 -DTREE=<installation tree> -DTREE_KB=<its size>
;            -DOUTFILE=<Zentavo-Setup-0.5.78.exe> windows/installer/zentavo.nsi
;
; Per user, without administrator rights, in the user's local programs
; folder (%LOCALAPPDATA%\Programs\Zentavo) unless told another. Options:
;
;   /passive          progress only: no questions, the window closes itself
;   /S                nothing shown at all
;   /TARGET FOLDER    the installation to make or replace (quoted when it
;                     holds spaces); /D=FOLDER as usual for NSIS also works
;   /STAGE            unpack the release beside the installation and stop:
;                     a later run swaps it in (what the update check runs
;                     while the program still runs)
;   /WAITPID=N        wait (at most two minutes) for process N to end first
;   /ROLLBACK         put the previous installation back in the
;                     installation's place (the current one becomes the
;                     previous)
;   /RESTART          start Zentavo from the installation when done, and
;                     after a failure the release that is still there
;
; The installation is at every moment one whole release, the old or the
; new, even when the installer is killed: the release is unpacked into a
; hidden folder beside the installation, marked complete by one rename, and
; takes the installation's place by renames of whole folders. The release
; it replaces is kept beside it as "<folder>.previous" until the next
; update. Each run first finishes or undoes what a run cut short left, and
; runs for one user take turns (a system mutex that ends with its holder).
; Messages on standard output, one a line; the last says why a run failed
; (exit code 2).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all

!macro NeedDefine name
  !ifndef ${name}
    !error "makensis needs -D${name} (see scripts/make-windows-release)"
  !endif
!macroend
!insertmacro NeedDefine VERSION
!insertmacro NeedDefine TREE
!insertmacro NeedDefine TREE_KB
!insertmacro NeedDefine OUTFILE

!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Zentavo"
!define PROGRAM "zentavo.exe"
!define IDENTIFIER "com.velmorant.zentavo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define MUTEX "Local\${IDENTIFIER}.setup"
; The Evergreen WebView2 Runtime's client id in the updater's registry keys.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define WAIT_TIMEOUT 258
!define SYNCHRONIZE 0x00100000

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION}"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${__FILEDIR__}/../../icons/icon.ico"
UninstallIcon "${__FILEDIR__}/../../icons/icon.ico"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show
AllowSkipFiles off
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Velmorant"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Velmorant"

Page directory SkipWhenPassive
Page instfiles "" InstFilesShow
UninstPage uninstConfirm un.SkipWhenPassive
UninstPage instfiles

Var Passive   ; 1 with /passive
Var StageOnly ; 1 with /STAGE
Var Rollback  ; 1 with /ROLLBACK
Var WaitPid
Var Restart
Var Out       ; standard output, when the starter gave one
Var Pid
Var Parent    ; the folder that holds the installation
Var Base      ; the installation folder's own name
Var Previous  ; <installation>.previous: the release before, kept
Var Outgoing  ; the installation on its way to becoming the previous one
Var Ready     ; a complete unpacked release of this version
Var New       ; the folder this run unpacks into

; ---- messages ---------------------------------------------------------------

; One line on standard output (ASCII: the starter reads bytes).
!macro WriteLine text
  ${If} $Out != 0
  ${AndIf} $Out != -1
    FileWrite $Out "${text}$\r$\n"
  ${EndIf}
!macroend

!macro Say text
  DetailPrint "${PRODUCT} ${VERSION}: ${text}"
  !insertmacro WriteLine "${PRODUCT} ${VERSION}: ${text}"
!macroend

; Ends the run: the reason as the last line of output, in a dialog only
; when someone is there to read it, exit code 2. Nothing half made stays:
; this run's unpacked files go, the installation is as it was.
!macro Fail text
  !insertmacro WriteLine "${text}"
  DetailPrint "${text}"
  ${If} $Passive != 1
  ${AndIfNot} ${Silent}
    MessageBox MB_OK|MB_ICONSTOP "${text}"
  ${EndIf}
  Call RemoveOwnUnpack
  Call StartAfterFailure
  SetErrorLevel 2
  Quit
!macroend

; Renames a folder whose files were written just now. Antivirus programs and
; the search indexer open new files for a moment after they are written,
; and a folder with a file open in it cannot be renamed then: the rename is
; tried again for up to ten seconds. The error flag stays set when it never
; succeeded.
Var Tries
!macro RenameFresh from to
  StrCpy $Tries 0
  ${Do}
    ClearErrors
    Rename "${from}" "${to}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $Tries $Tries + 1
    ${If} $Tries >= 40
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
!macroend

Function RemoveOwnUnpack
  ${If} $New != ""
    ; Not the working folder any more, which no one can remove.
    SetOutPath "$TEMP"
    RMDir /r "$New"
  ${EndIf}
FunctionEnd

; With /RESTART the owner is never left without Zentavo: what is installed
; (one whole release) starts again.
Function StartAfterFailure
  ${If} $Restart == 1
  ${AndIf} ${FileExists} "$INSTDIR\${PROGRAM}"
    ExecShell "" "$INSTDIR\${PROGRAM}"
  ${EndIf}
FunctionEnd

; ---- options ----------------------------------------------------------------

!macro ReadOptions
  ${GetParameters} $R0
  StrCpy $Passive 0
  StrCpy $StageOnly 0
  StrCpy $Restart 0
  StrCpy $WaitPid ""
  ClearErrors
  ${GetOptions} $R0 "/passive" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/STAGE" $R1
  ${IfNot} ${Errors}
    StrCpy $StageOnly 1
  ${EndIf}
  StrCpy $Rollback 0
  ClearErrors
  ${GetOptions} $R0 "/ROLLBACK" $R1
  ${IfNot} ${Errors}
    StrCpy $Rollback 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/RESTART" $R1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/WAITPID=" $R1
  ${IfNot} ${Errors}
    IntOp $WaitPid $R1 + 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/TARGET" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 != ""
    StrCpy $INSTDIR $R1
  ${EndIf}
  System::Call 'kernel32::GetStdHandle(i -11) p .r0'
  StrCpy $Out $0
  System::Call 'kernel32::GetCurrentProcessId() i .r0'
  StrCpy $Pid $0
!macroend

; The names beside the installation, from its folder.
Function NamePlaces
  ; No trailing separator, so that the parent and the name are right.
  StrCpy $R0 $INSTDIR 1 -1
  ${If} $R0 == "\"
    StrCpy $INSTDIR $INSTDIR -1
  ${EndIf}
  ${GetParent} $INSTDIR $Parent
  ${GetFileName} $INSTDIR $Base
  StrCpy $Previous "$INSTDIR.previous"
  StrCpy $Outgoing "$Parent\.$Base.outgoing"
  StrCpy $Ready "$Parent\.$Base.ready.${VERSION}"
FunctionEnd

Function .onInit
  SetShellVarContext current
  !insertmacro ReadOptions
FunctionEnd

; A file that could not be written (NSIS's own extraction gave up): the
; reason on the output, and nothing half unpacked stays.
Function .onInstFailed
  !insertmacro WriteLine "The installer could not write its files in $Parent: the disk may be full, or the folder may not be this user's."
  Call RemoveOwnUnpack
  Call StartAfterFailure
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Nothing to cancel half-way in passive mode: the progress only.
Function InstFilesShow
  ${If} $Passive == 1
    GetDlgItem $0 $HWNDPARENT 2
    EnableWindow $0 0
  ${EndIf}
FunctionEnd

; ---- the turn, and what a run cut short left --------------------------------

; Waits for the other installers of this user to end (at most 15 minutes).
; The mutex is the system's: it is released when its holder ends, however
; it ends, so a killed run never blocks the next.
!macro TakeTurn
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${MUTEX}") p .r9'
  ${If} $9 == 0
    !insertmacro Fail "${PRODUCT} cannot be installed: the system refused the installer its lock."
  ${EndIf}
  System::Call 'kernel32::WaitForSingleObject(p r9, i 0) i .r0'
  ${If} $0 == ${WAIT_TIMEOUT}
    !insertmacro Say "waiting for another installation of ${PRODUCT} to finish"
    System::Call 'kernel32::WaitForSingleObject(p r9, i 900000) i .r0'
    ${If} $0 == ${WAIT_TIMEOUT}
      !insertmacro Fail "Another installation of ${PRODUCT} did not finish in 15 minutes: try again once it has."
    ${EndIf}
  ${EndIf}
!macroend

; Removes what matches the pattern beside the installation.
!macro RemoveBeside pattern
  ClearErrors
  FindFirst $R8 $R9 "$Parent\${pattern}"
  ${DoWhile} $R9 != ""
    RMDir /r "$Parent\$R9"
    Delete "$Parent\$R9"
    FindNext $R8 $R9
  ${Loop}
  FindClose $R8
!macroend

; The first complete unpacked release beside the installation, or "".
Function FindReady
  StrCpy $R7 ""
  FindFirst $R8 $R9 "$Parent\.$Base.ready.*"
  ${If} $R9 != ""
    StrCpy $R7 "$Parent\$R9"
  ${EndIf}
  FindClose $R8
FunctionEnd

; The first unpacked release beside the installation that is not this
; version's, or "".
Function FindReadyOther
  StrCpy $R7 ""
  FindFirst $R8 $R9 "$Parent\.$Base.ready.*"
  ${DoWhile} $R9 != ""
    ${If} "$Parent\$R9" != $Ready
      StrCpy $R7 "$Parent\$R9"
      ${Break}
    ${EndIf}
    FindNext $R8 $R9
  ${Loop}
  FindClose $R8
FunctionEnd

; A swap cut short is finished when the new release was complete, else
; undone; the installation's old release becomes the previous one. Half
; unpacked releases and old previous ones on their way out are deleted.
Function Recover
  ${If} ${FileExists} "$Outgoing\*.*"
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
      Call FindReady
      ClearErrors
      ${If} $R7 != ""
        Rename "$R7" "$INSTDIR"
      ${Else}
        Rename "$Outgoing" "$INSTDIR"
      ${EndIf}
      ${If} ${Errors}
        !insertmacro Fail "${PRODUCT} cannot be installed in $INSTDIR: an earlier installation left it half changed and it could not be put right."
      ${EndIf}
      !insertmacro Say "an installation cut short was put right"
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$Outgoing\*.*"
    ${IfNot} ${FileExists} "$Previous\*.*"
      Rename "$Outgoing" "$Previous"
    ${Else}
      Rename "$Outgoing" "$Parent\.$Base.trash.$Pid.outgoing"
    ${EndIf}
  ${EndIf}
  !insertmacro RemoveBeside ".$Base.new.*"
  !insertmacro RemoveBeside ".$Base.trash.*"
FunctionEnd

; ---- the swap ---------------------------------------------------------------

; Puts $Ready in the installation's place; the installation becomes the
; previous one. A folder Windows holds (a program still running from it) is
; tried again for up to 30 seconds; whatever fails, the installation stays
; the whole old release.
Function SwapIn
  StrCpy $R6 ""
  ${If} ${FileExists} "$Previous\*.*"
    StrCpy $R6 "$Parent\.$Base.trash.$Pid"
    ClearErrors
    Rename "$Previous" "$R6"
    ${If} ${Errors}
      !insertmacro Fail "${PRODUCT} cannot be updated in $INSTDIR: the previous installation $Previous is in use."
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $R5 0
    ${Do}
      ClearErrors
      Rename "$INSTDIR" "$Outgoing"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
      ${If} $R5 == 0
        !insertmacro Say "waiting for the programs running from $INSTDIR to close"
      ${EndIf}
      IntOp $R5 $R5 + 1
      ${If} $R5 > 30
        ${If} $R6 != ""
          Rename "$R6" "$Previous"
        ${EndIf}
        !insertmacro Fail "${PRODUCT} cannot be updated in $INSTDIR: a program is still running from it. Close Zentavo and try again."
      ${EndIf}
      Sleep 1000
    ${Loop}
  ${EndIf}
  !insertmacro RenameFresh "$Ready" "$INSTDIR"
  ${If} ${Errors}
    Rename "$Outgoing" "$INSTDIR"
    ${If} $R6 != ""
      Rename "$R6" "$Previous"
    ${EndIf}
    !insertmacro Fail "The new installation could not be moved into place; the old one is back."
  ${EndIf}
  ${If} ${FileExists} "$Outgoing\*.*"
    Rename "$Outgoing" "$Previous"
  ${EndIf}
  ${If} $R6 != ""
    RMDir /r "$R6"
  ${EndIf}
FunctionEnd

; The previous installation and the current one change places, by the
; same renames as an update: a run cut short leaves the one or the other.
Function RollBack
  ${IfNot} ${FileExists} "$Previous\${PROGRAM}"
    !insertmacro Fail "There is no previous installation of ${PRODUCT} to go back to."
  ${EndIf}
  !insertmacro Say "putting the previous installation back"
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $R5 0
    ${Do}
      ClearErrors
      Rename "$INSTDIR" "$Outgoing"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
      IntOp $R5 $R5 + 1
      ${If} $R5 > 30
        !insertmacro Fail "${PRODUCT} cannot go back in $INSTDIR: a program is still running from it. Close Zentavo and try again."
      ${EndIf}
      Sleep 1000
    ${Loop}
  ${EndIf}
  ClearErrors
  Rename "$Previous" "$INSTDIR"
  ${If} ${Errors}
    Rename "$Outgoing" "$INSTDIR"
    !insertmacro Fail "The previous installation could not be put back."
  ${EndIf}
  ${If} ${FileExists} "$Outgoing\*.*"
    Rename "$Outgoing" "$Previous"
  ${EndIf}
  !insertmacro Say "the previous installation is back"
  ${If} $Restart == 1
    ExecShell "" "$INSTDIR\${PROGRAM}"
  ${EndIf}
FunctionEnd

; ---- the WebView2 Runtime -----------------------------------------------------

; $R0: the runtime's version, or "" when it is not installed. The installer
; downloads nothing: it says where the runtime comes from.
Function FindWebView2Runtime
  StrCpy $R0 ""
  ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 == "0.0.0.0"
    StrCpy $R0 ""
  ${EndIf}
FunctionEnd

; ---- installing ---------------------------------------------------------------

Section "Zentavo"
  SetShellVarContext current
  ${If} $Passive == 1
    ; The bar and what is being done; no list of files.
    SetAutoClose true
    SetDetailsView hide
  ${EndIf}
  Call NamePlaces
  StrCpy $New ""

  ${If} $WaitPid != ""
  ${AndIf} $WaitPid != 0
    ; The program that started this update closes first: its folder cannot
    ; be replaced while it runs, and the new release must not meet it.
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i $WaitPid) p .r1'
    ${If} $1 != 0
      !insertmacro Say "waiting for Zentavo to close"
      System::Call 'kernel32::WaitForSingleObject(p r1, i 120000) i .r0'
      System::Call 'kernel32::CloseHandle(p r1)'
      ${If} $0 == ${WAIT_TIMEOUT}
        StrCpy $Restart 0
        !insertmacro Fail "Zentavo did not close within two minutes, so the update was not installed."
      ${EndIf}
    ${EndIf}
  ${EndIf}

  CreateDirectory "$Parent"
  ${IfNot} ${FileExists} "$Parent\*.*"
    !insertmacro Fail "${PRODUCT} cannot be installed in $INSTDIR: the folder $Parent cannot be made."
  ${EndIf}
  !insertmacro TakeTurn
  Call Recover

  ; Only an installation of Zentavo (or an empty folder) is replaced: never
  ; a data folder or anything else that happens to be named.
  ${If} ${FileExists} "$INSTDIR\*.*"
  ${AndIfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    RMDir "$INSTDIR"
    ${If} ${FileExists} "$INSTDIR\*.*"
      !insertmacro Fail "${PRODUCT} cannot be installed in $INSTDIR: that folder does not hold ${PRODUCT}."
    ${EndIf}
  ${EndIf}

  ${If} $Rollback == 1
    Call RollBack
    Return
  ${EndIf}

  ; A release this version's /STAGE run unpacked stays for this run; any
  ; other left beside is an update that never took place.
  ${Do}
    Call FindReadyOther
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
    RMDir /r "$R7"
  ${Loop}
  ${If} $StageOnly == 1
    RMDir /r "$Ready"
  ${EndIf}

  ${IfNot} ${FileExists} "$Ready\${PROGRAM}"
    RMDir /r "$Ready"
    ; The room free for this user where the installation goes, in KiB.
    System::Call 'kernel32::GetDiskFreeSpaceExW(w "$Parent", *l .r1, *l .r2, *l .r3) i .r0'
    ${If} $0 != 0
      System::Int64Op $1 / 1024
      Pop $R1
    ${Else}
      StrCpy $R1 ""
    ${EndIf}
    ${If} $R1 != ""
    ${AndIf} $R1 < ${TREE_KB}
      !insertmacro Fail "There is not enough free room on the disk to install ${PRODUCT} ${VERSION} in $Parent: make room and try again."
    ${EndIf}
    !insertmacro Say "unpacking"
    StrCpy $New "$Parent\.$Base.new.$Pid"
    RMDir /r "$New"
    CreateDirectory "$New"
    ${IfNot} ${FileExists} "$New\*.*"
      StrCpy $New ""
      !insertmacro Fail "${PRODUCT} cannot update itself in $INSTDIR: this user may not change the folder $Parent. Install the update the way ${PRODUCT} was installed."
    ${EndIf}
    SetOutPath "$New"
    SetOverwrite on
    File /r "${TREE}/*"
    ClearErrors
    WriteUninstaller "$New\uninstall.exe"
    ${If} ${Errors}
      !insertmacro Fail "There is not enough free room on the disk to install ${PRODUCT} ${VERSION} in $Parent: make room and try again."
    ${EndIf}
    ${IfNot} ${FileExists} "$New\${PROGRAM}"
      !insertmacro Fail "The installer is damaged: it holds no ${PRODUCT} program."
    ${EndIf}
    ; Out of the folder, so that it can be renamed.
    SetOutPath "$Parent"
    ; Complete: from here on a run cut short finishes it.
    !insertmacro RenameFresh "$New" "$Ready"
    ${If} ${Errors}
      !insertmacro Fail "The new installation could not be made ready in $Parent."
    ${EndIf}
    StrCpy $New ""
  ${EndIf}

  ${If} $StageOnly == 1
    !insertmacro Say "ready to replace the installation"
    Return
  ${EndIf}

  !insertmacro Say "replacing the installation"
  SetOutPath "$Parent"
  Call SwapIn

  ; The Start-menu entry and the system's list of installed programs.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velmorant"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${TREE_KB}
  !insertmacro Say "installed in $INSTDIR"

  Call FindWebView2Runtime
  ${If} $R0 == ""
    !insertmacro Say "this computer has no Microsoft Edge WebView2 Runtime"
    ${If} $Passive != 1
    ${AndIfNot} ${Silent}
      MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} is installed, but this computer does not have the Microsoft Edge WebView2 Runtime, which ${PRODUCT} needs to show its window.$\r$\n$\r$\nGet the free WebView2 Runtime from Microsoft at ${WEBVIEW2_PAGE} (or ask whoever looks after this computer), install it, then start ${PRODUCT}.$\r$\n$\r$\nYour books are not affected."
    ${EndIf}
  ${EndIf}

  ${If} $Restart == 1
    ExecShell "" "$INSTDIR\${PROGRAM}"
  ${EndIf}
SectionEnd

; ---- uninstalling ---------------------------------------------------------------
; The program's files go; the shop's books, settings and backups (in the
; user's application-data folder, or where ZENTAVO_APP_DATA and
; ZENTAVO_LOCAL_DATA put them) are never touched.

Function un.onInit
  SetShellVarContext current
  !insertmacro ReadOptions
FunctionEnd

Function un.SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.NamePlaces
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${MUTEX}") p .r9'
  System::Call 'kernel32::WaitForSingleObject(p r9, i 900000) i .r0'
  ; Out of the installation in one step, so that a program still running
  ; from it leaves it whole.
  StrCpy $R0 "$Parent\.$Base.trash.$Pid"
  ClearErrors
  Rename "$INSTDIR" "$R0"
  ${If} ${Errors}
    DetailPrint "Close Zentavo, then uninstall it again."
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "Zentavo is still running from $INSTDIR. Close Zentavo, then uninstall it again."
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}
  RMDir /r "$R0"
  RMDir /r "$Previous"
  RMDir /r "$Parent\.$Base.outgoing"
  FindFirst $R8 $R9 "$Parent\.$Base.*"
  ${DoWhile} $R9 != ""
    RMDir /r "$Parent\$R9"
    FindNext $R8 $R9
  ${Loop}
  FindClose $R8
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DetailPrint "Zentavo is uninstalled. Your books and settings are kept."
SectionEnd

Function un.NamePlaces
  StrCpy $R0 $INSTDIR 1 -1
  ${If} $R0 == "\"
    StrCpy $INSTDIR $INSTDIR -1
  ${EndIf}
  ${GetParent} $INSTDIR $Parent
  ${GetFileName} $INSTDIR $Base
  StrCpy $Previous "$INSTDIR.previous"
FunctionEnd
