#!/usr/bin/env bash
# quillory-setup -check under Wine, in a fresh prefix of its own: before installing; after
# installing, with a store that the store test program fills with a certificate for every verdict
# (listed with its chain from a loopback server, without a key, a CA, wrong key usage, wrong
# extended key usage, expired, an unreachable issuer address, a key whose container is gone:
# listed, by the host's CERT too, and flagged by -check as a key that does not open);
# with the manifests edited to point elsewhere; and after uninstalling.
# Usage: WINEPREFIX=... QUILLORY_WINE=... QUILLORY_WINESERVER=... \
#        setup-check-wine.sh SETUP_EXE STORE_TEST_EXE VERSION SCRATCH_DIR
set -uo pipefail
setup=$1 store_test=$2 version=$3 scratch=$4
wine=${QUILLORY_WINE:?}
prefix=${WINEPREFIX:?}

. "$(dirname "$0")/expect.sh"
winpath() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$prefix" "$scratch"
mkdir -p "$prefix" "$scratch/local" "$scratch/temp"
"$wine" wineboot -i >"$prefix.boot.log" 2>&1 </dev/null
local_win=$(winpath "$scratch/local")
temp_win=$(winpath "$scratch/temp")
manifests=("$scratch/local/Quillory/NativeMessagingHosts/com.quillory.host.json"
           "$scratch/local/Quillory/NativeMessagingHosts/Firefox/com.quillory.host.json")

# run ARGS...: sets $status and $out.
run() {
  printf '\n' | timeout 120 "$wine" cmd /c "set LOCALAPPDATA=$local_win&& set TEMP=$temp_win&& set TMP=$temp_win&& $(winpath "$setup") $*" \
    >"$scratch/out" 2>"$scratch/err"
  status=$?
  out=$(tr -d '\r' <"$scratch/out")
}

run -check
expect "before installing" 1 "Situacao: nao encontrado" \
  "Google Chrome: PROBLEMA: a chave nao existe" "Instale de novo executando quillory-setup"

run
[ "$status" = 0 ] || fail "install: status $status: $out"

# The issuer address of the listed certificate, served from loopback.
mkdir -p "$scratch/www"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$scratch/www" >"$scratch/http.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$scratch/http.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "no loopback server: $(cat "$scratch/http.log")"
QUILLORY_FIXTURE_SERVED="http://127.0.0.1:$port/ca.cer" \
  QUILLORY_FIXTURE_CA="$(winpath "$scratch/www/ca.cer")" \
  "$wine" "$store_test" --gtest_also_run_disabled_tests \
  --gtest_filter=WineStore.DISABLED_CheckFixture </dev/null >"$scratch/store.log" 2>&1 ||
  fail "store fixture: $(cat "$scratch/store.log")"

# verdict NAME TEXT: the line after a certificate's own line says TEXT.
verdict() {
  local line
  line=$(printf '%s\n' "$out" | grep -A1 -F -- "- $1 | emissor: Quillory Fixture CA" | sed -n 2p)
  case "$line" in
    *"$2"*) ;;
    *) fail "$1: \"$line\", expected \"$2\"" ;;
  esac
}
chain_of() {  # NAME TEXT: the certificate's chain line
  local line
  line=$(printf '%s\n' "$out" | grep -A2 -F -- "- $1 | emissor:" | sed -n 3p)
  case "$line" in
    *"$2"*) ;;
    *) fail "$1: chain \"$line\", expected \"$2\"" ;;
  esac
}

run -check
expect "installed" 0 "bytes, versao do arquivo $version.0)" "Situacao: responde (versao $version)" "Google Chrome: ok" "Chromium: ok" \
  "Microsoft Edge: ok" "Mozilla Firefox: ok"
echo "$out"
cryptoapi="(A1, CryptoAPI, Microsoft Enhanced RSA and AES Cryptographic Provider)"
verdict "Fixture Listed" "listado $cryptoapi"
chain_of "Fixture Listed" "cadeia: completa (1 emissores)"
verdict "Fixture No Key" "deixado de fora: sem chave privada associada"
verdict "Fixture Key Usage" "deixado de fora: uso de chave sem assinatura digital"
verdict "Fixture Server Only" "deixado de fora: uso estendido de chave que exclui"
verdict "Fixture Expired" "listado $cryptoapi VENCIDO"
verdict "Fixture Unreachable" "listado $cryptoapi"
chain_of "Fixture Unreachable" "cadeia: incompleta apos 0 emissores: falha ao baixar http://127.0.0.1:9/ca.cer: "
verdict "Fixture Lost Key" "listado (A1, Microsoft Enhanced RSA and AES Cryptographic Provider)"
chain_of "Fixture Lost Key" "aviso: a chave nao abre (erro 0x"
verdict "Quillory Fixture CA" "deixado de fora: certificado de autoridade certificadora (AC)"

run -check -json
expect "installed, JSON" 0 '"state":"answers"' '"subject":"Fixture Listed"' \
  '"listed":true,"reason":"fit"' '"key_interface":"CryptoAPI"' '"complete":true,"issuers":1' \
  '"reason":"certificate_authority"' '"reason":"no_private_key"' \
  '"reason":"no_signature_key_usage"' '"reason":"ext_key_usage_excludes"' \
  '"subject":"Fixture Lost Key"' '"key_trouble":"key_not_found"' '"expired":true' '"stop":"download_failed"' \
  '"exit_status":0'
[ "$(grep -c '' "$scratch/http.log")" -ge 2 ] || fail "the issuer address was never asked"
case $out in
  *'"subject":"Fixture Lost Key"'*'"listed":true,"reason":"fit","key_error":"0x'*) ;;
  *) fail "the certificate whose key does not open is not listed with its code: $out" ;;
esac

# The host's own listing opens no key: the certificate whose container is gone is listed.
request='{"type":"CERT","nonce":"c","origin":"https://a.example"}'
printf "\\$(printf %03o ${#request})\\000\\000\\000%s" "$request" >"$scratch/cert-request"
timeout 120 "$wine" "$scratch/local/Quillory/quillory-host.exe" chrome-extension://x/ \
  <"$scratch/cert-request" >"$scratch/cert-answer" 2>/dev/null
case $(tail -c +5 "$scratch/cert-answer") in
  *'"result":"ok"'*'Fixture Lost Key'*) ;;
  *) fail "CERT does not list the certificate whose key does not open: $(tail -c +5 "$scratch/cert-answer")" ;;
esac

# A machine-wide registration beside the user's: the browser takes the user's first, and the
# machine's is shown as unused, not as a problem.
machine_key='HKLM\Software\Google\Chrome\NativeMessagingHosts\com.quillory.host'
"$wine" reg add "$machine_key" /ve /d 'C:\Admin\com.quillory.host.json' /f >/dev/null 2>&1
run -check
expect "machine-wide registration" 0 "Google Chrome: ok (registro do usuario)" \
  "Nao usado: HKEY_LOCAL_MACHINE\Software\Google\Chrome\NativeMessagingHosts\com.quillory.host -> C:\Admin\com.quillory.host.json (o navegador usa o registro do usuario primeiro)"
case $out in *administrador*) fail "machine-wide registration: advice to an administrator: $out" ;; esac
"$wine" reg delete "$machine_key" /f >/dev/null 2>&1

# Manifests that name another program: no browser would start the host.
sed -i 's/quillory-host\.exe/other.exe/' "${manifests[@]}"
run -check
expect "edited manifests" 1 "Google Chrome: PROBLEMA: o manifesto aponta para" \
  "Mozilla Firefox: PROBLEMA: o manifesto aponta para" "other.exe, que nao existe"

run -uninstall
[ "$status" = 0 ] || fail "uninstall: status $status: $out"
run -check
expect "after uninstalling" 1 "Situacao: nao encontrado" "Chromium: PROBLEMA: a chave nao existe"

"${QUILLORY_WINESERVER:?}" -k 2>/dev/null
[ "$failures" = 0 ] || exit 1
echo "ok: -check before and after install, every verdict of the store, edited manifests, uninstall"
