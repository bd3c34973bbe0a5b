#!/usr/bin/env bash
# Fails when a Windows program lacks a protection of cmake/hardening.cmake: ASLR with high entropy
# and a non-executable data area (DllCharacteristics), and libssp's canary check. Where the
# programs keep their symbols, one of them at least calls a checked function of libssp
# (_FORTIFY_SOURCE): the host has no call the compiler cannot prove safe, the setup has.
# The host inside the MSI is taken out with msiextract and checked the same way.
#   hardening-windows.sh MSI PROGRAM...
set -uo pipefail
msi=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/expect.sh"

programs=("$@")
if msiextract -C "$work" "$msi" >/dev/null; then
  msi_host=$(find "$work" -name quillory-host.exe | head -n 1)
  [ -n "$msi_host" ] && programs+=("$msi_host") || fail "no quillory-host.exe in $(basename "$msi")"
else
  fail "msiextract $msi"
fi

with_symbols=0 checked=0
for program in "${programs[@]}"; do
  name=${program#"$work"/}
  characteristics=$(x86_64-w64-mingw32-objdump -p "$program" |
    sed -n '/^DllCharacteristics/,/^[A-Z]/p')
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qw "$flag" <<<"$characteristics" || fail "$name: no $flag"
  done
  # libssp is linked in only when a function checks a canary (the static OpenSSL has none). A
  # stripped program still carries its failure message, but so does the host inside the setup.
  symbols=$(x86_64-w64-mingw32-nm "$program" 2>/dev/null)
  if [ -n "$symbols" ]; then
    with_symbols=$((with_symbols + 1))
    grep -qE ' T __stack_chk_fail$' <<<"$symbols" ||
      fail "$name: checks no canary (-fstack-protector-strong)"
    grep -qE ' T __[a-z]+_chk$' <<<"$symbols" && checked=$((checked + 1))
  else
    grep -aqF '*** stack smashing detected ***' "$program" ||
      fail "$name: checks no canary (-fstack-protector-strong)"
  fi
done
if [ "$with_symbols" -gt 0 ] && [ "$checked" = 0 ]; then
  fail "no program calls a checked function (_FORTIFY_SOURCE)"
fi

[ "$failures" = 0 ] || exit 1
echo "ok: ${#programs[@]} programs hardened, $checked of $with_symbols with symbols call checked functions"
