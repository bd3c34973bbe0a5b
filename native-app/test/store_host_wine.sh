#!/bin/sh
# The Windows host on the real certificate store of a fresh Wine prefix. Without a store "MY" a
# listing answers "no_certificate"; then the store test program puts an RSA certificate with a
# CryptoAPI key (and a CA certificate) into "MY"; the host lists the one and not the other, and
# signs a SIGN request with it after the real confirmation dialog is approved with the keyboard;
# OpenSSL verifies the signature (PKCS #1 v1.5, SHA-256) against the listed certificate.
# Usage: WINEPREFIX=<folder> QUILLORY_WINE=<wine64> QUILLORY_WINESERVER=<wineserver> \
#        xvfb-run -a store_host_wine.sh STORE_TEST.exe HOST.exe
set -eu
store_test=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  "${QUILLORY_WINESERVER:?}" -k 2>/dev/null || true
  exit 1
}

# A frame: the request's length in four little-endian bytes (requests here are short), then it.
frame() {
  n=${#1}
  printf "\\$(printf %03o $((n & 255)))\\$(printf %03o $((n >> 8 & 255)))\\000\\000%s" "$1"
}
# One request to a new host; its answer without the length prefix. No dialog is involved.
ask() {
  frame "$1" >"$work/request"
  timeout 120 "${QUILLORY_WINE:?}" "$host" chrome-extension://x/ <"$work/request" \
    >"$work/response" 2>"$work/stderr" || fail "host: $(cat "$work/stderr")"
  tail -c +5 "$work/response"
}
expect() {
  case "$1" in
    *"$2"*) ;;
    *) fail "answer without $2: $1" ;;
  esac
}

prefix=${WINEPREFIX:?WINEPREFIX must name the prefix of this test}
rm -rf "$prefix"
mkdir -p "$prefix"
"${QUILLORY_WINE:?}" wineboot -i >"$prefix.boot.log" 2>&1 </dev/null

answer=$(ask '{"type":"CERT","nonce":"c0","origin":"https://app.example.com"}')
expect "$answer" '"result":"no_certificate","error_message":"signer: CertOpenStore: '

"${QUILLORY_WINE:?}" "$store_test" --gtest_filter=WineStore.ListsAndSignsWithACryptoAPIKey \
  </dev/null >"$work/store.log" 2>&1 || {
  cat "$work/store.log"
  fail "store test"
}
sed -n 's/^leaf-der: //p' "$work/store.log" | tr -d '\r' | base64 -d >"$work/leaf.der"
[ -s "$work/leaf.der" ] || fail "no certificate from the store test"
cert_id=$(sha256sum "$work/leaf.der" | cut -d' ' -f1)

answer=$(ask '{"type":"CERT","nonce":"c1","origin":"https://app.example.com"}')
expect "$answer" '"result":"ok"'
expect "$answer" "\"id\":\"$cert_id\""
expect "$answer" '"kind":"A1","key_provider":"Microsoft Enhanced RSA and AES Cryptographic Provider"'
[ "$(printf '%s' "$answer" | grep -o '"id":' | wc -l)" -eq 1 ] || fail "not one certificate: $answer"
echo "listed: $cert_id"

printf 'documento assinado pelo host' | sha256sum | cut -d' ' -f1 | xxd -r -p >"$work/digest.bin"
digest=$(base64 -w0 "$work/digest.bin")
request="{\"type\":\"SIGN\",\"nonce\":\"s1\",\"origin\":\"https://app.example.com\",\"cert_id\":\"$cert_id\",\"hash\":\"$digest\",\"hash_algorithm\":\"SHA-256\",\"document_hint\":\"contrato.pdf\"}"
frame "$request" >"$work/request"

timeout 120 "${QUILLORY_WINE:?}" "$host" chrome-extension://x/ --parent-window=0 \
  <"$work/request" >"$work/response" 2>"$work/stderr" &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name "Quillory - Assinatura digital" |
  head -n 1)
if [ -z "$wid" ]; then
  kill "$pid" 2>/dev/null || true
  fail "no confirmation dialog appeared"
fi
xdotool windowfocus --sync "$wid"
xdotool key Left Return
wait "$pid" || fail "host ended with status $?: $(cat "$work/stderr")"

answer=$(tail -c +5 "$work/response")
echo "answer: $answer"
case "$answer" in
  *'"result":"ok"'*) ;;
  *) fail "signing did not succeed" ;;
esac
printf '%s' "$answer" | sed 's/.*"signature":"\([^"]*\)".*/\1/' | base64 -d >"$work/sig.bin"
openssl x509 -inform DER -in "$work/leaf.der" -pubkey -noout >"$work/pub.pem"
openssl pkeyutl -verify -pubin -inkey "$work/pub.pem" -in "$work/digest.bin" \
  -sigfile "$work/sig.bin" -pkeyopt digest:sha256 || fail "signature does not verify"
"${QUILLORY_WINESERVER:?}" -w
echo "ok: signed through the dialog and verified"
