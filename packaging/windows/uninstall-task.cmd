@echo off
rem Removes the scheduled task "Vantora drive settings" and the copy of vdu.exe
rem that install-task.cmd made. Run it from a command prompt started as
rem administrator.
setlocal
set "TASK=Vantora drive settings"
set "DEST=%ProgramFiles%\Vantora BD Drive Utility"
set "KEY=HKLM\Software\Vantora\BD Drive Utility"

net session >nul 2>&1
if errorlevel 1 (
  echo Run uninstall-task.cmd from a command prompt started as administrator.
  exit /b 1
)

schtasks /Delete /F /TN "%TASK%" >nul 2>&1
if errorlevel 1 (
  rem Not there is as good as removed; still there is a failure.
  schtasks /Query /TN "%TASK%" >nul 2>&1
  if not errorlevel 1 (
    echo The task "%TASK%" could not be removed.
    exit /b 1
  )
)
rem With the installer (MSI) installed, vdu.exe is its own: Programs and
rem Features removes it.
call :installer_present
if not errorlevel 1 (
  echo Removed the task "%TASK%".
  exit /b 0
)
if exist "%DEST%\vdu.exe" del /f /q "%DEST%\vdu.exe"
if exist "%DEST%\vdu.exe" (
  echo "%DEST%\vdu.exe" could not be removed.
  exit /b 1
)
if exist "%DEST%" rmdir "%DEST%" 2>nul
echo Removed the task "%TASK%".
exit /b 0

rem errorlevel 0 when the installer's key is there, in either registry view.
:installer_present
reg query "%KEY%" /v VDU_SET /reg:64 >nul 2>&1
if not errorlevel 1 exit /b 0
reg query "%KEY%" /v VDU_SET /reg:32 >nul 2>&1
exit /b %errorlevel%
