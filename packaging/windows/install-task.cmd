@echo off
rem Registers the scheduled task "Vantora drive settings" (vdu-task.xml): vdu.exe
rem writes the settings given in the task's <Arguments> at startup, at logon,
rem after resume from sleep and when a drive arrives. Run it from a command
rem prompt started as administrator, in the folder of the unpacked zip.
setlocal
set "TASK=Vantora drive settings"
set "DEST=%ProgramFiles%\Vantora BD Drive Utility"

net session >nul 2>&1
if errorlevel 1 (
  echo Run install-task.cmd from a command prompt started as administrator.
  exit /b 1
)
if not exist "%~dp0vdu.exe" (
  echo vdu.exe is not beside install-task.cmd: run it from the unpacked zip.
  exit /b 1
)

rem The task runs as SYSTEM: it runs a copy that only administrators can replace.
if not exist "%DEST%" mkdir "%DEST%" || exit /b 1
copy /y "%~dp0vdu.exe" "%DEST%\vdu.exe" >nul || exit /b 1

schtasks /Create /F /TN "%TASK%" /XML "%~dp0vdu-task.xml" || exit /b 1
echo Installed "%DEST%\vdu.exe" and the task "%TASK%".
echo Try it now:  schtasks /Run /TN "%TASK%"
echo Its result:  schtasks /Query /TN "%TASK%" /V /FO LIST
exit /b 0
