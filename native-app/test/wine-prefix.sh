#!/bin/sh
# Boots the Wine prefix of a test run once, before any Windows program runs in it: a program
# started on an unbooted prefix spends its first seconds creating it.
set -eu
prefix=${WINEPREFIX:?WINEPREFIX must name the prefix of this test run}
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  "${QUILLORY_WINE:?}" wineboot -i >"$prefix.boot.log" 2>&1 </dev/null
fi
# Wait for the server to leave, so that no Wine process holds this test's output open.
"${QUILLORY_WINESERVER:?}" -w
