#!/usr/bin/env bash
# Makes a SoftHSM2 token in DIR, seen through p11-kit's proxy module once SOFTHSM2_CONF names
# DIR/softhsm2.conf: label "Quillory Teste", user PIN 1234, and four certificates, each with its
# private key under the same CKA_ID:
#   01 RSA 2048, digitalSignature + nonRepudiation   (listed; an ICP-Brasil person's, CPF 123.456.789-09)
#   02 P-256, digitalSignature                        (listed)
#   03 P-256 certification authority                 (left out)
#   04 P-256, keyEncipherment only                    (left out)
#   softhsm-token.sh DIR
set -euo pipefail
dir=$1
module=$(pkg-config --variable=proxy_module p11-kit-1 2>/dev/null ||
  echo /usr/lib/x86_64-linux-gnu/p11-kit-proxy.so)
mkdir -p "$dir/tokens"
cat >"$dir/softhsm2.conf" <<CONF
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
CONF
export SOFTHSM2_CONF=$dir/softhsm2.conf
softhsm2-util --init-token --free --label "Quillory Teste" --pin 1234 --so-pin 5678 >/dev/null

make() {  # ID NAME KEY-ARGS EXTENSIONS...
  local id=$1 name=$2 keyargs=$3
  shift 3
  local ext=()
  for e in "$@"; do ext+=(-addext "$e"); done
  # shellcheck disable=SC2086
  openssl req -x509 -newkey $keyargs -nodes -keyout "$dir/$id.key" -out "$dir/$id.pem" -days 30 \
    -subj "/CN=$name" "${ext[@]}" 2>/dev/null
  openssl x509 -in "$dir/$id.pem" -outform DER -out "$dir/$id.der"
  pkcs11-tool --module "$module" --token-label "Quillory Teste" --login --pin 1234 \
    --write-object "$dir/$id.key" --type privkey --id "$id" --label "$name" >/dev/null 2>&1
  pkcs11-tool --module "$module" --token-label "Quillory Teste" --login --pin 1234 \
    --write-object "$dir/$id.der" --type cert --id "$id" --label "$name" >/dev/null 2>&1
}
ee="basicConstraints=critical,CA:FALSE"
# The holder's fields as ICP-Brasil writes them: birth date, CPF, NIS, RG, its issuer and state.
make 01 "Ana Assinante RSA" rsa:2048 "$ee" "keyUsage=critical,digitalSignature,nonRepudiation" \
  "subjectAltName=otherName:2.16.76.1.3.1;UTF8:150319851234567890910987654321000000001234567SSPSP" \
  "certificatePolicies=2.16.76.1.2.1.1"
make 02 "Ana Assinante EC" "ec -pkeyopt ec_paramgen_curve:P-256" "$ee" \
  "keyUsage=critical,digitalSignature"
make 03 "AC Teste" "ec -pkeyopt ec_paramgen_curve:P-256" "basicConstraints=critical,CA:TRUE" \
  "keyUsage=critical,keyCertSign,cRLSign,digitalSignature"
make 04 "Ana Cifragem" "ec -pkeyopt ec_paramgen_curve:P-256" "$ee" "keyUsage=critical,keyEncipherment"
