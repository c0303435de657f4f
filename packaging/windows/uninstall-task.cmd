@echo off
rem Removes the scheduled task "Vantora drive settings" and the copy of vdu.exe
rem that install-task.cmd made. Run it from a command prompt started as
rem administrator.
setlocal
set "TASK=Vantora drive settings"
set "DEST=%ProgramFiles%\Vantora BD Drive Utility"

net session >nul 2>&1
if errorlevel 1 (
  echo Run uninstall-task.cmd from a command prompt started as administrator.
  exit /b 1
)

schtasks /Query /TN "%TASK%" >nul 2>&1
if not errorlevel 1 schtasks /Delete /F /TN "%TASK%" || exit /b 1
if exist "%DEST%\vdu.exe" del /f /q "%DEST%\vdu.exe" || exit /b 1
if exist "%DEST%" rmdir "%DEST%" 2>nul
echo Removed the task "%TASK%".
exit /b 0
