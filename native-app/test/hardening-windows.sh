#!/usr/bin/env bash
# Fails when a Windows program lacks a protection of cmake/hardening.cmake: ASLR with high entropy
# and a non-executable data area (DllCharacteristics), libssp's canary check (its failure message
# is linked in only when a function checks a canary; the static OpenSSL is built without them),
# and, where the program keeps its symbols, libssp's checked functions (_FORTIFY_SOURCE). The
# host inside the MSI is taken out with msiextract and checked the same way.
#   hardening-windows.sh MSI PROGRAM...
set -uo pipefail
msi=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

programs=("$@")
if msiextract -C "$work" "$msi" >/dev/null; then
  msi_host=$(find "$work" -name quillory-host.exe | head -n 1)
  [ -n "$msi_host" ] && programs+=("$msi_host") || fail "no quillory-host.exe in $(basename "$msi")"
else
  fail "msiextract $msi"
fi

for program in "${programs[@]}"; do
  name=${program#"$work"/}
  characteristics=$(x86_64-w64-mingw32-objdump -p "$program" |
    sed -n '/^DllCharacteristics/,/^[A-Z]/p')
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qw "$flag" <<<"$characteristics" || fail "$name: no $flag"
  done
  grep -aqF '*** stack smashing detected ***' "$program" ||
    fail "$name: checks no canary (-fstack-protector-strong)"
  symbols=$(x86_64-w64-mingw32-nm "$program" 2>/dev/null)
  if [ -n "$symbols" ]; then
    grep -qE ' T __[a-z]+_chk$' <<<"$symbols" || fail "$name: calls no checked function (_FORTIFY_SOURCE)"
  fi
done

[ "$failures" = 0 ] || exit 1
echo "ok: ${#programs[@]} programs hardened"
