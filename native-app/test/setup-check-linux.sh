#!/usr/bin/env bash
# The Linux build's quillory-setup -check: the host beside it and the OpenSSL it uses, the
# Chromium manifests of a
# fresh HOME, the section of the Debian package's manifests, and the PKCS#11 tokens (none, then a
# SoftHSM2 token made by softhsm-token.sh).
# Usage: setup-check-linux.sh SETUP HOST EXTENSION_IDS VERSION (the IDs comma-separated)
set -uo pipefail
setup=$1 host=$2 version=$4
# A manifest that names only the last of the build's extensions is enough, and -check says so.
extension=${3##*,}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$setup" "$host" "$work/"
. "$(dirname "$0")/expect.sh"
# SoftHSM2 with an empty token folder: its one slot holds an uninitialised token, left out.
mkdir -p "$work/no-tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$work/no-tokens" \
  >"$work/no-tokens.conf"
conf=$work/no-tokens.conf
run() {  # ARGS...: sets $status and $out
  out=$(env -u XDG_CONFIG_HOME HOME="$work" QUILLORY_TEST_SIGNER=1 SOFTHSM2_CONF="$conf" \
    "$work/quillory-setup" "$@")
  status=$?
}

# The system's OpenSSL, as this build links it.
system_openssl=$(openssl version | sed 's/.*(Library: \(.*\))$/\1/')
run -check
expect "no manifests" 1 "Situacao: responde (versao $version)" \
  "OpenSSL: $system_openssl (o do sistema, /" \
  "Chromium: PROBLEMA: manifesto ausente" "Pacote do sistema (/usr/lib/quillory/quillory-host)" \
  "Certificados (tokens PKCS#11)" "nenhum token" "p11-kit list-modules"
dir="$work/.config/chromium/NativeMessagingHosts"
mkdir -p "$dir"
printf '{"name":"com.quillory.host","type":"stdio","path":"%s","allowed_origins":["chrome-extension://%s/"]}\n' \
  "$work/quillory-host" "$extension" >"$dir/com.quillory.host.json"
run -check -json
expect "Chromium manifest" 0 '"browser":"Chromium"' '"ok":true' '"state":"answers"' \
  "\"admits\":[\"chrome-extension://$extension/\"]" \
  '"package_manifests":[' '"available":true' '"tokens":[]' '"exit_status":0'
run
expect "no -check" 2
"$(dirname "$0")/softhsm-token.sh" "$work/token"
conf=$work/token/softhsm2.conf
run -check
expect "SoftHSM2 token" 0 "Token: Quillory Teste (SoftHSM project, SoftHSM v2, A1, pede PIN)" \
  "Ana Assinante RSA" "Ana Assinante EC" "listado (A1, PKCS#11, Quillory Teste (SoftHSM project))" \
  "deixado de fora: certificado de autoridade certificadora (AC)" \
  "deixado de fora: uso de chave sem assinatura digital nem nao repudio"
listed=$(printf '%s' "$out" | grep -c "^    listado")
[ "$listed" = 2 ] || fail "SoftHSM2 token: $listed certificates listed, expected 2"
chmod -x "$work/quillory-host"
run -check
expect "host not executable" 1 "Situacao: nao inicia"
# A host that carries a copy of OpenSSL older than the system's.
printf '#!/bin/sh\n# OpenSSL 3.0.2 15 Mar 2022\n' >"$work/quillory-host"
chmod +x "$work/quillory-host"
run -check
expect "older OpenSSL" 1 "OpenSSL: OpenSSL 3.0.2 15 Mar 2022 (copia propria do aplicativo) AVISO:" \
  "mais antiga que a do sistema, $system_openssl" "Atualize o Quillory"
[ "$failures" = 0 ] || exit 1
echo "ok"
