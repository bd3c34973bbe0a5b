#!/usr/bin/env bash
# Fails when a released Linux program lacks a protection of cmake/hardening.cmake. Each program
# shows what the linker made (PIE, full RELRO, immediate binding, a non-executable stack) and that
# it calls the canary's and the checked functions' failure paths. No program here can carry the
# CET marking (docs/security.md), and a program's imports show only that some object calls those
# paths, so the compiler's protections are read from our objects of the same tree: each marked for CET, and
# between them calls of the canary's failure path, of checked functions and of the standard
# library's failed bounds check, and stack probes (the host has no frame above a page; the setup
# has).
#   hardening-linux.sh RELEASE_TREE PROGRAM...
# Exits 77 (skipped) when the release tree's programs have not been built.
set -uo pipefail
tree=$1
shift
for program in "$@"; do
  if [ ! -x "$program" ]; then
    echo "skipped: no $program (cmake --preset release-linux &&" \
      "cmake --build build/release-linux --target quillory-host quillory-setup)"
    exit 77
  fi
done
. "$(dirname "$0")/expect.sh"

for program in "$@"; do
  name=$(basename "$program")
  headers=$(readelf -W --file-header --program-headers --dynamic "$program")
  imports=$(readelf -W --dyn-syms "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
  grep -q 'Type:[[:space:]]*DYN' <<<"$headers" && grep -q 'FLAGS_1).*PIE' <<<"$headers" ||
    fail "$name: not a position-independent executable (-pie)"
  grep -q '^ *GNU_RELRO ' <<<"$headers" || fail "$name: nothing read-only after relocation (-z relro)"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$headers" || fail "$name: lazy binding (-z now)"
  stack=$(awk '$1 == "GNU_STACK" { print $7 }' <<<"$headers")
  [ "$stack" = RW ] || fail "$name: stack '${stack:-absent}', not RW (-z noexecstack)"
  grep -qx __stack_chk_fail <<<"$imports" || fail "$name: no __stack_chk_fail (-fstack-protector-strong)"
  grep -qE '^__[a-z_]+_chk$' <<<"$imports" || fail "$name: no checked function (_FORTIFY_SOURCE)"
done

# Our objects of the tree; the benchmarks' C floors stay bare on purpose. One run of each tool.
mapfile -t objects < <(find "$tree/native-app" -path '*/CMakeFiles/*' -name '*.o' \
  ! -path '*/bench/*' | sort)
[ ${#objects[@]} -gt 0 ] || { echo "FAIL: no objects under $tree/native-app" >&2; exit 1; }
notes=$(readelf -W --notes "${objects[@]}")
unmarked=$(awk '
  /^File: / { if (file != "" && !marked) print file; file = $2; marked = 0 }
  /x86 feature: IBT, SHSTK/ { marked = 1 }
  END { if (file != "" && !marked) print file }' <<<"$notes")
# Objects with no note at all are not named by readelf: count them too.
marked=$(grep -c 'x86 feature: IBT, SHSTK' <<<"$notes")
[ -z "$unmarked" ] && [ "$marked" = ${#objects[@]} ] ||
  fail "$((${#objects[@]} - marked)) objects not marked for CET (-fcf-protection): ${unmarked//$'\n'/ }"
undefined=$(nm -A --undefined-only "${objects[@]}")
canary=$(grep -E ' U __stack_chk_fail$' <<<"$undefined" | cut -d: -f1 | sort -u | wc -l)
checked=$(grep -E ' U __[a-z_]+_chk$' <<<"$undefined" | cut -d: -f1 | sort -u | wc -l)
asserting=$(grep -E ' U _ZSt21__glibcxx_assert_fail' <<<"$undefined" | cut -d: -f1 | sort -u | wc -l)
# A frame above a page is touched page by page: `sub $0x1000,%rsp`, then `or $0x0,(%rsp)`.
probes=$(objdump -d --no-show-raw-insn "${objects[@]}" | grep -cE 'orq?[[:space:]]+\$0x0,\(%rsp\)')
[ "$canary" -gt 0 ] || fail "no object checks a canary (-fstack-protector-strong)"
[ "$checked" -gt 0 ] || fail "no object calls a checked function (_FORTIFY_SOURCE)"
[ "$probes" -gt 0 ] || fail "no object probes a large frame (-fstack-clash-protection)"
[ "$asserting" -gt 0 ] || fail "no object checks the standard library's bounds (-D_GLIBCXX_ASSERTIONS)"

[ "$failures" = 0 ] || exit 1
echo "ok: $# programs hardened; ${#objects[@]} objects marked for CET, $canary with canaries," \
  "$checked with checked calls, $probes stack probes, $asserting with the library's bounds checks"
