#!/bin/sh
# The Windows host on the real certificate store of a fresh Wine prefix: the store test program
# puts an RSA certificate with a CryptoAPI key into "MY", then the host signs a SIGN request with
# it after the real confirmation dialog is approved with the keyboard, and OpenSSL verifies the
# signature (PKCS #1 v1.5, SHA-256) against that certificate.
# Usage: WINEPREFIX=<folder> xvfb-run -a store_host_wine.sh STORE_TEST.exe HOST.exe
set -eu
store_test=$1
host=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  exit 1
}

"$here/fresh-wine-prefix.sh" "$store_test" >"$work/store.log" 2>&1 || {
  cat "$work/store.log"
  fail "store test"
}
sed -n 's/^leaf-der: //p' "$work/store.log" | tr -d '\r' | base64 -d >"$work/leaf.der"
[ -s "$work/leaf.der" ] || fail "no certificate from the store test"
cert_id=$(sha256sum "$work/leaf.der" | cut -d' ' -f1)

printf 'documento assinado pelo host' | sha256sum | cut -d' ' -f1 | xxd -r -p >"$work/digest.bin"
digest=$(base64 -w0 "$work/digest.bin")
request="{\"type\":\"SIGN\",\"nonce\":\"s1\",\"origin\":\"https://app.example.com\",\"cert_id\":\"$cert_id\",\"hash\":\"$digest\",\"hash_algorithm\":\"SHA-256\",\"document_hint\":\"contrato.pdf\"}"
n=${#request}
printf "\\$(printf %03o $((n & 255)))\\$(printf %03o $((n >> 8 & 255)))\\000\\000%s" "$request" \
  >"$work/request"

timeout 120 /usr/lib/wine/wine64 "$host" chrome-extension://x/ --parent-window=0 \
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
/usr/lib/wine/wineserver -w
echo "ok: signed through the dialog and verified"
