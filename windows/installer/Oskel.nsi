; The direct installer of Oskel: one per-user setup program (no administrator
; rights) that installs the island, the settings program and the engine into
; the user's own program folder, writes the uninstall entry and the marker
; that make the copy a direct one, adds Start-menu shortcuts with the taskbar
; identity, and offers to open Oskel at login.
;
; scripts/package_windows stages the files and compiles this script with:
;   VERSION      three numbers, the programs' own version
;   APP_ID       the product's application identifier, "{GUID}"
;   AUMID        the taskbar identity the programs give themselves
;   STAGE        the staged program folder
;   FILES        an include that installs every staged file
;   UNFILES      an include that removes them again (files, then folders)
;   OUTFILE      the setup program to write
;
; Command line (besides NSIS's own /S and /D=folder):
;   /LOGIN=on|off   open at login or not; without it a fresh install opens at
;                   login and an upgrade keeps the choice the user made.
;   /START          start the island when done. The updater's setup runs
;                   with it: the island may have quit already by the time
;                   the setup would close it, and must come back all the same.
; A silent setup restarts the island it closed as it was: with its settings
; window only when one was open.
; Exit codes besides NSIS's own: 2 a bad /LOGIN, 4 Oskel or its settings
; window would not close, 5 another setup of Oskel is running.
; The uninstaller, besides /S, takes /UPGRADE: the new version's setup runs
; the old uninstaller that way to take away the old program files alone.
; Started as "uninstall.exe /S" it answers 0 at once, as every NSIS
; uninstaller does: it works from a copy of itself that it does not wait
; for, so only the copy knows whether Oskel ended; when it does not, the
; copy removes nothing and the entry stays. (Started in place, with
; "_?=<its folder>", it answers with its own code but cannot remove its own
; file.)

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include MUI2.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define PRODUCT "Oskel"
!define PUBLISHER "Tamvor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}_is1"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The Run value and its command are the island's own ("--login-item on"
; writes the same), so the island reads this entry as its own.
!define RUN_VALUE "Oskel"
!define UNINSTALLER "uninstall.exe"
!define ISLAND_LINK "$SMPROGRAMS\Oskel.lnk"
!define SETTINGS_LINK "$SMPROGRAMS\Oskel Settings.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}.0"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var Upgrading     ; 1: an install of this product was found and is replaced
Var IslandWasOpen ; 1: the island ran before the setup closed it
Var SettingsWasOpen ; 1: a settings window was open before the setup closed it
Var WelcomeTitle  ; the first page's words: a fresh install or an upgrade
Var WelcomeText
Var LoginChoice   ; "on", "off" or "" (keep what there is)
Var StartWhenDone ; 1: /START
Var StartTries    ; how many times ExecAnswer has tried to start its program

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\Oskel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Open Oskel now"
!define MUI_WELCOMEPAGE_TITLE "$WelcomeTitle"
!define MUI_WELCOMEPAGE_TEXT "$WelcomeText"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The state folder stays (below): the last page says so, and where.
!define MUI_FINISHPAGE_TEXT "Oskel has been removed from your computer.$\r$\n$\r$\nYour settings, hired characters and logs are kept in $LOCALAPPDATA\${PRODUCT}, for when you install Oskel again. Delete that folder to remove them too."
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; Whether the command in $0 starts Oskel.exe in $1 (quoted or not; letter
; case does not count, as for Windows' paths). Answers 1 or 0 in $0.
!macro CommandStartsIsland un
Function ${un}CommandStartsIsland
  Push $2
  Push $3
  StrCpy $2 '"$1\Oskel.exe"'
  StrLen $3 $2
  StrCpy $3 $0 $3
  ${If} $3 == $2
    StrCpy $0 1
  ${Else}
    StrCpy $2 '$1\Oskel.exe'
    StrLen $3 $2
    StrCpy $3 $0 $3
    ${If} $3 == $2
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
FunctionEnd
!macroend
!insertmacro CommandStartsIsland ""
!insertmacro CommandStartsIsland "un."

; Waits up to 20 s until the file named on the stack can be opened for
; writing: while a program runs from it, it can be neither replaced nor
; removed, and a program that has said it is done may still be ending.
; Answers 1 (free, or not there) or 0 in $0.
!macro WaitUntilFree un
Function ${un}WaitUntilFree
  Exch $3
  Push $1
  Push $2
  StrCpy $1 0
  ${Do}
    ClearErrors
    ${IfNot} ${FileExists} $3
      StrCpy $0 1
      ${Break}
    ${EndIf}
    FileOpen $2 $3 a
    ${IfNot} ${Errors}
      FileClose $2
      StrCpy $0 1
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 80
      StrCpy $0 0
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  Pop $2
  Pop $1
  Pop $3
FunctionEnd
!macroend
!insertmacro WaitUntilFree ""
!insertmacro WaitUntilFree "un."

; Runs one of our programs and waits for it: its exit code in $0, or ""
; when it could not be started. A busy machine now and then refuses to start
; a program, and ExecWait then leaves its variable as it was (a 0 from an
; earlier call would read as an answer): the start is tried three times.
!macro ExecAnswer command
  StrCpy $StartTries 0
  ${Do}
    ClearErrors
    StrCpy $0 ""
    ExecWait '${command}' $0
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    StrCpy $0 ""
    IntOp $StartTries $StartTries + 1
    ${If} $StartTries >= 3
      ${Break}
    ${EndIf}
    Sleep 1000
  ${Loop}
!macroend

; Asks a running island to quit and waits for it (the island waits up to
; 30 s itself), then until its program and its engine's have ended (the
; island lets go of its instance before its process is gone). The same
; launch ends the picture runs that draw from the program's files, the
; island's and those a closed settings window left, whether an island ran
; or not (it waits up to 15 s for them). Sets $IslandWasOpen; stops the
; setup when anything of Oskel would not end, since its files cannot be
; replaced while it runs, and says which.
!macro CloseIsland un
Function ${un}CloseIsland
  StrCpy $IslandWasOpen 0
  ${IfNot} ${FileExists} "$INSTDIR\Oskel.exe"
    Return
  ${EndIf}
  ; (Not started at all: no answer, and the waits below tell.)
  !insertmacro ExecAnswer '"$INSTDIR\Oskel.exe" --quit --wait'
  ${If} $0 == 0
    StrCpy $IslandWasOpen 1
  ${ElseIf} $0 == 4
    Goto stuck
  ${EndIf}
  Push "$INSTDIR\Oskel.exe"
  Call ${un}WaitUntilFree
  ${If} $0 == 1
    Push "$INSTDIR\engine\oskel-engine.exe"
    Call ${un}WaitUntilFree
  ${EndIf}
  ${If} $0 == 1
    Return
  ${EndIf}
  ; Everything said it had ended, yet a program still runs from the files.
  MessageBox MB_ICONSTOP|MB_OK "A program of Oskel is still running from $INSTDIR, so its files cannot be replaced. End Oskel.exe and oskel-engine.exe in Task Manager, then run the setup again." /SD IDOK
  SetErrorLevel 4
  Quit
stuck:
  MessageBox MB_ICONSTOP|MB_OK "Oskel did not quit, or it is still drawing pictures in the background. Quit it from its icon in the notification area (or end Oskel.exe in Task Manager), then run the setup again." /SD IDOK
  SetErrorLevel 4
  Quit
FunctionEnd
!macroend
!insertmacro CloseIsland ""
!insertmacro CloseIsland "un."

; Asks an open settings window to close and waits until the settings
; program has ended: while it runs its file cannot be replaced or removed.
; A window that does not close within 20 s stops the setup, as an island
; that would not quit does, before the island is asked to quit. (The
; island rings the window's close as well when it quits, without waiting.)
!macro CloseSettings un
Function ${un}CloseSettings
  StrCpy $SettingsWasOpen 0
  ${IfNot} ${FileExists} "$INSTDIR\OskelSettings.exe"
    Return
  ${EndIf}
  ; 0: a window was open and was asked to close; 3: none was open; "": it
  ; could not be started, and the wait below tells whether a window runs.
  !insertmacro ExecAnswer '"$INSTDIR\OskelSettings.exe" --close'
  ${If} $0 == 0
    StrCpy $SettingsWasOpen 1
  ${EndIf}
  Push "$INSTDIR\OskelSettings.exe"
  Call ${un}WaitUntilFree
  ${If} $0 == 0
    MessageBox MB_ICONSTOP|MB_OK "Oskel Settings did not close. Close its window, then run the setup again." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CloseSettings ""
!insertmacro CloseSettings "un."

; Removes the Run value and its task-manager switch when they start this
; copy; another copy's entry is left alone.
!macro RemoveLoginEntry un
Function ${un}RemoveLoginEntry
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} ${Errors}
    Return
  ${EndIf}
  StrCpy $1 $INSTDIR
  Call ${un}CommandStartsIsland
  ${If} $0 == 1
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro RemoveLoginEntry ""
!insertmacro RemoveLoginEntry "un."

; A shortcut to $0 (arguments none, started in the program folder) saved as
; $1, carrying the taskbar identity, so that the pinned island and the
; settings window group with the windows the programs open.
Function CreateIdentifiedShortcut
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r2 ""
  ${If} $2 P= 0
    DetailPrint "shortcut $1: no shell link object"
    Return
  ${EndIf}
  ${IShellLink::SetPath} $2 '("$0")'
  ${IShellLink::SetWorkingDirectory} $2 '("$INSTDIR")'
  ${IShellLink::SetIconLocation} $2 '("$0",0)'
  ${IUnknown::QueryInterface} $2 '("${IID_IPropertyStore}",.r3)'
  ${If} $3 P<> 0
    System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r4'
    System::Call '*(&w${NSIS_MAX_STRLEN} "${AUMID}")p.r6'
    System::Call '*${SYSSTRUCT_PROPVARIANT}p.r5'
    System::Call '*$5(&i2 ${VT_LPWSTR},&i6,pr6)'
    ${IPropertyStore::SetValue} $3 '($4,$5)'
    ${IPropertyStore::Commit} $3 ""
    System::Free $4
    System::Free $5
    System::Free $6
    ${IUnknown::Release} $3 ""
  ${EndIf}
  ${IUnknown::QueryInterface} $2 '("${IID_IPersistFile}",.r3)'
  ${If} $3 P<> 0
    ${IPersistFile::Save} $3 '("$1",1).r7'
    ${IUnknown::Release} $3 ""
  ${EndIf}
  ${IUnknown::Release} $2 ""
FunctionEnd

Section "Oskel" SecProgram
  SectionIn RO
  Call CloseSettings
  Call CloseIsland
  ; The old version's own uninstaller takes its program files away (files a
  ; new version no longer ships must not stay behind); the entries stay.
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ExecWait '"$INSTDIR\${UNINSTALLER}" /S /UPGRADE _?=$INSTDIR'
  ${EndIf}
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Oskel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  StrCpy $0 "$INSTDIR\Oskel.exe"
  StrCpy $1 "${ISLAND_LINK}"
  Call CreateIdentifiedShortcut
  StrCpy $0 "$INSTDIR\OskelSettings.exe"
  StrCpy $1 "${SETTINGS_LINK}"
  Call CreateIdentifiedShortcut
SectionEnd

Section "Open Oskel at login" SecLogin
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\Oskel.exe" --login'
SectionEnd

Function .onInit
  ; One setup at a time: a second would replace the files the first is
  ; writing. The mutex lives as long as this process.
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Local\Tamvor.Oskel.Setup") p .r1 ?e'
  Pop $0
  ${If} $0 == 183 ; ERROR_ALREADY_EXISTS
    MessageBox MB_ICONSTOP|MB_OK "Oskel Setup is already running. Finish it before you start it again." /SD IDOK
    SetErrorLevel 5
    Quit
  ${EndIf}
  StrCpy $Upgrading 0
  StrCpy $LoginChoice ""
  StrCpy $StartWhenDone 0
  StrCpy $WelcomeTitle "Welcome to Oskel ${VERSION}"
  StrCpy $WelcomeText "This setup installs Oskel ${VERSION} for you alone; it needs no administrator rights.$\r$\n$\r$\nClick Next to continue."
  ClearErrors
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${IfNot} ${Errors}
  ${AndIf} $0 != ""
    StrCpy $Upgrading 1
    ; An upgrade goes where the installed copy is, unless /D says otherwise.
    ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT}"
      StrCpy $INSTDIR $0
    ${EndIf}
    ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $1 == ""
      StrCpy $WelcomeTitle "Upgrade Oskel to ${VERSION}"
      StrCpy $1 "An earlier version of Oskel is installed. This setup upgrades it to ${VERSION}."
    ${Else}
      ${VersionCompare} $1 "${VERSION}" $2
      ${If} $2 == 0
        StrCpy $WelcomeTitle "Reinstall Oskel ${VERSION}"
        StrCpy $1 "Oskel $1 is installed. This setup installs version ${VERSION} again."
      ${ElseIf} $2 == 1
        StrCpy $WelcomeTitle "Replace Oskel $1 with ${VERSION}"
        StrCpy $1 "Oskel $1 is installed. This setup replaces it with the older version ${VERSION}."
      ${Else}
        StrCpy $WelcomeTitle "Upgrade Oskel $1 to ${VERSION}"
        StrCpy $1 "Oskel $1 is installed. This setup upgrades it to version ${VERSION}."
      ${EndIf}
    ${EndIf}
    StrCpy $WelcomeText "$1$\r$\n$\r$\nIt will close Oskel while it replaces the program's files. Your settings and characters are kept.$\r$\n$\r$\nClick Next to continue."
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/START" $1
  ${IfNot} ${Errors}
    StrCpy $StartWhenDone 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/LOGIN=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "on"
    ${OrIf} $1 == "off"
      StrCpy $LoginChoice $1
    ${Else}
      MessageBox MB_ICONSTOP|MB_OK "/LOGIN takes on or off, not $\"$1$\"." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  ; The login section shows the choice: the one asked for, else on for a
  ; fresh install, else whether the installed copy opens at login now.
  ${If} $LoginChoice == ""
  ${AndIf} $Upgrading == 1
    StrCpy $0 ""
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    StrCpy $1 $INSTDIR
    Call CommandStartsIsland
    ${If} $0 == 0
      SectionSetFlags ${SecLogin} 0
    ${EndIf}
  ${ElseIf} $LoginChoice == "off"
    SectionSetFlags ${SecLogin} 0
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ; Unticked login section: this copy does not open at login.
  ${IfNot} ${SectionIsSelected} ${SecLogin}
    Call RemoveLoginEntry
  ${EndIf}
  ; The island that the setup closed comes back as the new version, as it
  ; was: a plain start opens the settings window, so only when one was open.
  ; With pages, the finish page's "Open Oskel now" asks the user instead.
  ${If} ${Silent}
    ${If} $IslandWasOpen == 1
    ${OrIf} $StartWhenDone == 1
      ${If} $SettingsWasOpen == 1
        Exec '"$INSTDIR\Oskel.exe"'
      ${Else}
        Exec '"$INSTDIR\Oskel.exe" --no-window'
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPGRADE" $1
  ${IfNot} ${Errors}
    StrCpy $Upgrading 1
  ${Else}
    StrCpy $Upgrading 0
  ${EndIf}
FunctionEnd

; Takes away what the setup installed and the entries it made. The state
; folder (settings, hired packs, logs) belongs to the user and stays.
Section "Uninstall"
  ${If} $Upgrading == 0
    Call un.CloseSettings
    Call un.CloseIsland
  ${EndIf}
  !include "${UNFILES}"
  ${If} $Upgrading == 1
    Return
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${ISLAND_LINK}"
  Delete "${SETTINGS_LINK}"
  Call un.RemoveLoginEntry
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
