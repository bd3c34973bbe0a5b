#!/bin/sh
# Runs one Windows test program in a Wine prefix made afresh for this run, for tests that need a
# prefix in its first state (no certificate store "MY", no key containers).
# Usage: WINEPREFIX=<folder> fresh-wine-prefix.sh program.exe [arguments]
set -eu
prefix=${WINEPREFIX:?WINEPREFIX must name the prefix of this test}
rm -rf "$prefix"
mkdir -p "$prefix"
/usr/lib/wine/wine64 wineboot -i >"$prefix.boot.log" 2>&1 </dev/null
/usr/lib/wine/wineserver -w
status=0
/usr/lib/wine/wine64 "$@" </dev/null || status=$?
# Let the server leave, so that no Wine process holds this test's output open.
/usr/lib/wine/wineserver -w
exit $status
