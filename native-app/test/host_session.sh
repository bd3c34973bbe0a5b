#!/usr/bin/env bash
# One scripted session with the host on its test signer, compared byte for byte with the answer
# it must give. The same script runs the Linux host and, under Wine, the Windows host, so both
# builds are held to the same bytes. The nonces are sized so that the frames' length prefixes
# hold the bytes 0x1A and 0x0A, which a text-mode stream would end at or rewrite.
#   host_session.sh HOST VERSION [WRAPPER...]
set -euo pipefail
host=$1 version=$2
shift 2

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
frame() { le32 ${#1}; printf '%s' "$1"; }

long=$(printf 'a%.0s' $(seq 254))  # request of 282 bytes: prefix 1a 01 00 00
# response of 266 bytes: prefix 0a 01 00 00, whatever the version's length
mid=$(printf 'b%.0s' $(seq $((210 - ${#version}))))
# Hostile requests, each refused with an answer while the host keeps running: a nonce of 1,025
# bytes, one of 90 KB that would escape to six times its size, a repeated member, an origin with
# user information, a digest of 31 bytes, and a kind whose quoted text would not fit a frame.
many() { head -c "$2" /dev/zero | tr '\0' "$1"; }
digest31=$(many Z 31 | base64 -w0)
refused() { printf '{"nonce":"%s","api":"1.0","result":"invalid_request","error_message":"%s"}' "$1" "$2"; }
requests=(
  '{"type":"VERSION","nonce":"v1"}'
  "{\"type\":\"VERSION\",\"nonce\":\"$long\"}"
  "{\"type\":\"VERSION\",\"nonce\":\"$mid\"}"
  '{"type":"PING","nonce":"p<1>"}'
  "{\"type\":\"VERSION\",\"nonce\":\"$(many n 1025)\"}"
  "{\"type\":\"VERSION\",\"nonce\":\"$(many '<' 90000)\"}"
  '{"type":"CERT","nonce":"d1","origin":"https://a.example","Origin":"https://b.example"}'
  '{"type":"CERT","nonce":"o1","origin":"https://bank.example@evil.example"}'
  "{\"type\":\"SIGN\",\"nonce\":\"h1\",\"origin\":\"https://a.example\",\"cert_id\":\"memory-test-cert\",\"hash\":\"$digest31\"}"
  "{\"type\":\"$(many '<' 100000)\",\"nonce\":\"t1\"}"
  '{"type":"VERSION","nonce":"v2"}'
)
responses=(
  '{"nonce":"v1","api":"1.0","result":"ok","host_version":"'"$version"'"}'
  "{\"nonce\":\"$long\",\"api\":\"1.0\",\"result\":\"ok\",\"host_version\":\"$version\"}"
  "{\"nonce\":\"$mid\",\"api\":\"1.0\",\"result\":\"ok\",\"host_version\":\"$version\"}"
  '{"nonce":"p\u003c1\u003e","api":"1.0","result":"invalid_request","error_message":"messaging: unknown request type: \"PING\""}'
  "$(refused "" "messaging: nonce exceeds 1024 bytes")"
  "$(refused "" "messaging: nonce exceeds 1024 bytes")"
  "$(refused d1 'messaging: member \"origin\" appears more than once')"
  "$(refused o1 "messaging: origin must be an https:// URL (or http://localhost / http://127.0.0.1 in development)")"
  "$(refused h1 "hash must be 32 bytes for SHA-256, not 31")"
  "$(refused t1 "messaging: message exceeds 524288 bytes")"
  '{"nonce":"v2","api":"1.0","result":"ok","host_version":"'"$version"'"}'
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for r in "${requests[@]}"; do frame "$r"; done >"$work/input"
for r in "${responses[@]}"; do frame "$r"; done >"$work/expected"

status=0
QUILLORY_TEST_SIGNER=1 "$@" "$host" <"$work/input" >"$work/output" 2>"$work/errors" || status=$?
if [ "$status" -ne 0 ]; then
  echo "host ended with status $status"; cat "$work/errors"; exit 1
fi
if [ -s "$work/errors" ]; then
  echo "host wrote to standard error:"; cat "$work/errors"; exit 1
fi
if ! cmp "$work/expected" "$work/output"; then
  echo "expected:"; od -c "$work/expected" | head -20
  echo "got:"; od -c "$work/output" | head -20
  exit 1
fi
echo "host session: ${#requests[@]} requests answered byte for byte"
