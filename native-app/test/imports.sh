#!/usr/bin/env bash
# Fails when a program imports a DLL other than KERNEL32, msvcrt and those that the static OpenSSL
# needs (ADVAPI32, USER32, WS2_32), which Windows always loads from the system folder. Every
# other DLL must go through the system-folder loader at run time.
set -euo pipefail
status=0
for exe in "$@"; do
  while read -r dll; do
    case "${dll^^}" in
      KERNEL32.DLL | MSVCRT.DLL | ADVAPI32.DLL | USER32.DLL | WS2_32.DLL) ;;
      *) echo "$(basename "$exe") imports $dll" >&2; status=1 ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
[ $status -eq 0 ] && echo "imports: $# programs checked"
exit $status
