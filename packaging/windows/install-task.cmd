@echo off
rem Registers the scheduled task "Vantora drive settings" (vdu-task.xml): vdu.exe
rem writes the settings given in the task's <Arguments> at startup, at logon,
rem after resume from sleep and when a drive arrives. Run it from a command
rem prompt started as administrator, in the folder of the unpacked zip.
rem Each step is checked with "if errorlevel": some cmd implementations run
rem what follows "||" even after a success.
setlocal
set "TASK=Vantora drive settings"
set "DEST=%ProgramFiles%\Vantora BD Drive Utility"
set "KEY=HKLM\Software\Vantora\BD Drive Utility"

net session >nul 2>&1
if errorlevel 1 (
  echo Run install-task.cmd from a command prompt started as administrator.
  exit /b 1
)
if not exist "%~dp0vdu.exe" (
  echo vdu.exe is not beside install-task.cmd: run it from the unpacked zip.
  exit /b 1
)
rem The installer (MSI) owns that folder and its own task: replacing its
rem vdu.exe here would break it.
call :installer_present
if not errorlevel 1 (
  echo The Vantora BD Drive Utility installer is installed on this PC: it registers
  echo the task itself. Run it again with the settings, e.g.
  echo   msiexec /i vantora-bd-utility-VERSION-x64.msi VDU_SET="--read-error perfect"
  exit /b 1
)

rem The task runs as SYSTEM: it runs a copy that only administrators can replace.
rem (mkdir leaves the errorlevel as it was when it succeeds: look for the folder.)
if not exist "%DEST%\" mkdir "%DEST%"
if not exist "%DEST%\" exit /b 1
copy /y "%~dp0vdu.exe" "%DEST%\vdu.exe" >nul
if errorlevel 1 exit /b 1

schtasks /Create /F /TN "%TASK%" /XML "%~dp0vdu-task.xml"
if errorlevel 1 exit /b 1
echo Installed "%DEST%\vdu.exe" and the task "%TASK%".
echo Try it now:  schtasks /Run /TN "%TASK%"
echo Its result:  schtasks /Query /TN "%TASK%" /V /FO LIST
exit /b 0

rem errorlevel 0 when the installer's key is there, in either registry view.
:installer_present
reg query "%KEY%" /v VDU_SET /reg:64 >nul 2>&1
if not errorlevel 1 exit /b 0
reg query "%KEY%" /v VDU_SET /reg:32 >nul 2>&1
exit /b %errorlevel%
