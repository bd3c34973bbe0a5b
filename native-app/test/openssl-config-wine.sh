#!/usr/bin/env bash
# The host reads no OpenSSL configuration file. A configuration that leaves OpenSSL no algorithm
# to use is planted where a library looks for one: the folder compiled into the host (read from
# the library that the host is linked with; a path without a drive letter lands on the drive the
# host runs from) and the usual folder of Windows builds, and it is named by OPENSSL_CONF too.
# The host, started from drive C: as a browser would, must still answer VERSION and sign with
# the test signer.
# Usage: openssl-config-wine.sh HOST_EXE LIBCRYPTO_A
set -uo pipefail
host=$(realpath "$1") libcrypto=$2
wine=${QUILLORY_WINE:?the test runs with the Wine of its tree}
prefix=${WINEPREFIX:?the test runs in the prefix of its tree}

compiled_in=$(strings -a "$libcrypto" | sed -n 's/^OPENSSLDIR: "\(.*\)"$/\1/p' | sed -n 1p)
[ -n "$compiled_in" ] || { echo "no OPENSSLDIR in $libcrypto"; exit 1; }
# The host holds the folder as the base of the configuration file's path.
strings -a "$host" | grep -xF "$compiled_in" >/dev/null || { echo "$host holds no $compiled_in"; exit 1; }
case $compiled_in in
  [A-Za-z]:*) ;;
  *) compiled_in="C:$compiled_in" ;;
esac

planted=()
plant() {  # Windows folder
  local dir
  dir=$("$wine" winepath -u "$1" 2>/dev/null) || { echo "no Unix path for $1"; exit 1; }
  mkdir -p "$dir" && planted+=("$dir/openssl.cnf")
  cat >"$dir/openssl.cnf" <<'CNF'
openssl_conf = planted_init
[planted_init]
alg_section = planted_algorithms
[planted_algorithms]
default_properties = fips=yes
CNF
}
trap 'rm -f "${planted[@]}"' EXIT
plant "$compiled_in"
plant 'C:\Program Files\Common Files\SSL'

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\0\\0"; }
frame() { le32 ${#1}; printf '%s' "$1"; }
digest=$(head -c 32 /dev/zero | tr '\0' 'q' | base64 -w0)
{
  frame '{"type":"VERSION","nonce":"v1"}'
  frame "{\"type\":\"SIGN\",\"nonce\":\"s1\",\"origin\":\"https://a.example\",\"cert_id\":\"memory-test-cert\",\"hash\":\"$digest\",\"hash_algorithm\":\"SHA-256\",\"document_hint\":\"a.pdf\"}"
} >"$prefix/drive_c/openssl-config-input"
trap 'rm -f "${planted[@]}" "$prefix/drive_c/openssl-config-input"' EXIT

# The two answers, one per line (no answer holds a brace of its own).
answers=$(cd "$prefix/drive_c" &&
  "$wine" cmd /c "cd /d C:\\& set QUILLORY_TEST_SIGNER=1&& set OPENSSL_CONF=$compiled_in\\openssl.cnf&& $(printf 'Z:%s' "${host//\//\\}") < C:\\openssl-config-input" 2>&1 |
  LC_ALL=C grep -ao '{"nonce"[^}]*}')
"${QUILLORY_WINESERVER:?}" -w
status=0
grep -q '^{"nonce":"v1","api":"1.0","result":"ok","host_version":' <<<"$answers" ||
  { echo "FAIL: no VERSION answer"; status=1; }
grep -q '^{"nonce":"s1","api":"1.0","result":"ok","signature":"' <<<"$answers" ||
  { echo "FAIL: no signature"; status=1; }
[ $status -eq 0 ] || echo "host said: $answers"
[ $status -eq 0 ] && echo "planted OpenSSL configuration at $compiled_in (and beside the library's usual folder) ignored"
exit $status
