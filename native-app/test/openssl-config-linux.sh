#!/usr/bin/env bash
# The host reads no OpenSSL configuration file, though it uses the system's shared libcrypto. A
# configuration that leaves OpenSSL no algorithm to use is named by OPENSSL_CONF (the check below
# shows that it stops the openssl command), with OPENSSL_MODULES and OPENSSL_ENGINES pointing
# beside it. The host must still answer VERSION and sign with the test signer, and open no
# openssl.cnf at all, neither that one nor the system's (strace).
# Usage: openssl-config-linux.sh HOST
# Exits 77 (skipped) without strace.
set -uo pipefail
host=$1
command -v strace >/dev/null || { echo "skipped: no strace (scripts/deps installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/expect.sh"

mkdir -p "$work/modules" "$work/engines"
cat >"$work/openssl.cnf" <<'CNF'
openssl_conf = planted_init
[planted_init]
alg_section = planted_algorithms
[planted_algorithms]
default_properties = fips=yes
CNF
export OPENSSL_CONF=$work/openssl.cnf OPENSSL_MODULES=$work/modules OPENSSL_ENGINES=$work/engines
openssl dgst -sha256 </dev/null >/dev/null 2>&1 && fail "the planted configuration does not stop openssl"

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\0\\0"; }
frame() { le32 ${#1}; printf '%s' "$1"; }
digest=$(head -c 32 /dev/zero | tr '\0' 'q' | base64 -w0)
{
  frame '{"type":"VERSION","nonce":"v1"}'
  frame "{\"type\":\"SIGN\",\"nonce\":\"s1\",\"origin\":\"https://a.example\",\"cert_id\":\"memory-test-cert\",\"hash\":\"$digest\",\"hash_algorithm\":\"SHA-256\",\"document_hint\":\"a.pdf\"}"
} >"$work/input"
# A sanitized build's leak check cannot run under ptrace; the other checks still do.
answers=$(QUILLORY_TEST_SIGNER=1 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -e trace=open,openat,openat2,stat,newfstatat,access \
  -o "$work/trace" timeout 60 "$host" <"$work/input" | LC_ALL=C grep -ao '{"nonce"[^}]*}')
grep -q '^{"nonce":"v1","api":"1.0","result":"ok","host_version":' <<<"$answers" ||
  fail "no VERSION answer: $answers"
grep -q '^{"nonce":"s1","api":"1.0","result":"ok","signature":"' <<<"$answers" ||
  fail "no signature: $answers"
grep -q 'libcrypto\.so\.3' "$work/trace" || fail "the trace shows no libcrypto.so.3 loaded"
looked=$(grep -E "openssl\\.cnf|$work|/usr/lib/ssl|/etc/ssl" "$work/trace")
[ -z "$looked" ] || fail "the host looked for OpenSSL's configuration or modules:"$'\n'"$looked"

[ "$failures" = 0 ] || exit 1
echo "ok: OPENSSL_CONF, OPENSSL_MODULES and OPENSSL_ENGINES ignored; no openssl.cnf opened"
