#!/usr/bin/env bash
# The Linux build's quillory-setup -check: the host beside it, the Chromium manifests of a
# fresh HOME, and the section of the Debian package's manifests. Usage: setup-check-linux.sh SETUP HOST EXTENSION_ID VERSION
set -uo pipefail
setup=$1 host=$2 extension=$3 version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$setup" "$host" "$work/"
. "$(dirname "$0")/expect.sh"
run() {  # ARGS...: sets $status and $out
  out=$(env -u XDG_CONFIG_HOME HOME="$work" QUILLORY_TEST_SIGNER=1 "$work/quillory-setup" "$@")
  status=$?
}

run -check
expect "no manifests" 1 "Situacao: responde (versao $version)" \
  "Chromium: PROBLEMA: manifesto ausente" "o repositorio de certificados existe somente no Windows" \
  "Pacote do sistema (/usr/lib/quillory/quillory-host)"
dir="$work/.config/chromium/NativeMessagingHosts"
mkdir -p "$dir"
printf '{"name":"com.quillory.host","type":"stdio","path":"%s","allowed_origins":["chrome-extension://%s/"]}\n' \
  "$work/quillory-host" "$extension" >"$dir/com.quillory.host.json"
run -check -json
expect "Chromium manifest" 0 '"browser":"Chromium"' '"ok":true' '"state":"answers"' \
  '"available":false' '"package_manifests":[' '"exit_status":0'
run
expect "no -check" 2
chmod -x "$work/quillory-host"
run -check
expect "host not executable" 1 "Situacao: nao inicia"
[ "$failures" = 0 ] || exit 1
echo "ok"
