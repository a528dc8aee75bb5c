@ECHO OFF
REM Converts KALVERO.MAC into AUTOFILE.DAT in this folder and says how it went.
AUTOFILE > NUL
IF ERRORLEVEL 2 GOTO SHORT
IF ERRORLEVEL 1 GOTO NOTOPEN
ECHO AUTOFILE.DAT is ready.
GOTO END
:SHORT
ECHO The copy was cut short: AUTOFILE.DAT is incomplete.
GOTO END
:NOTOPEN
ECHO A file could not be opened: nothing was copied.
:END
