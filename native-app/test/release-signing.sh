#!/usr/bin/env bash
# Makes a release of the commit checked out with scripts/release, signed with a code-signing
# certificate made here and thrown away, and checks what a user would get: the files and
# their sums, both Authenticode signatures (and that one changed byte breaks each), the version
# resources, both hosts answering a session, and the setup under Wine installing the signed host
# byte for byte.
# Usage: release-signing.sh SOURCE_DIR SCRATCH_DIR VERSION SETUP_WITHOUT_HOST_EXE SUPPORT_EMAIL
#        EXT_IDS FIREFOX_ADDON_IDS (the last three as the release build has them; each list of
#        IDs comma-separated)
set -euo pipefail
src=$1 scratch=$2 version=$3 empty_setup=$4 email=$5 extensions=$6 addons=$7
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?the test runs in the prefix of its tree}"

rm -rf "$scratch"
mkdir -p "$scratch/pki"
cd "$scratch/pki"
. "$here/expect.sh"

# A root and a code-signing certificate under it, valid for two days; the key file's password
# reaches openssl and the release through the environment only.
QUILLORY_SIGN_PASSWORD=$(openssl rand -hex 16)
export QUILLORY_SIGN_PASSWORD
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
  -subj "/CN=Quillory throwaway test root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=Quillory throwaway code signing" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning >signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial "0x$(openssl rand -hex 8)" \
  -days 2 -extfile signer.ext -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem -out signer.p12 \
  -passout env:QUILLORY_SIGN_PASSWORD

dist=$scratch/dist
QUILLORY_SIGN_PKCS12=$scratch/pki/signer.p12 bash "$src/scripts/release" --out "$dist"
cd "$dist"
want="SHA256SUMS quillory-$version.tgz quillory-extension-$version-chromium-store.zip"
want+=" quillory-extension-$version-chromium.zip"
want+=" quillory-extension-$version-firefox.xpi quillory-host quillory-host.exe quillory-setup.exe quillory.msi quillory_${version}_amd64.deb "
[ "$(LC_ALL=C ls | tr '\n' ' ')" = "$want" ] ||
  fail "dist holds: $(ls | tr '\n' ' ')"
sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match the files"
for f in *; do
  [ "$f" = SHA256SUMS ] || grep -q "  $f\$" SHA256SUMS || fail "SHA256SUMS does not list $f"
done

verify() { osslsigncode verify -CAfile "$scratch/pki/root.pem" -in "$1" >"$scratch/verify.log" 2>&1; }
verify quillory.msi || { fail "quillory.msi: signature not valid"; cat "$scratch/verify.log" >&2; }
# The MSI packs the signed host released beside it.
msiextract -C "$scratch/msi" quillory.msi >/dev/null || fail "quillory.msi does not unpack"
cmp -s "$scratch/msi/Quillory/quillory-host.exe" quillory-host.exe ||
  fail "quillory.msi does not hold the released host"
for exe in quillory-host.exe quillory-setup.exe; do
  verify "$exe" || { fail "$exe: signature not valid"; cat "$scratch/verify.log" >&2; }
  # One byte in the middle of the signed image (code, or the setup's embedded host), inverted.
  cp "$exe" "$scratch/changed.exe"
  offset=$(($(stat -c %s "$exe") / 2))
  byte=$(od -An -tu1 -j "$offset" -N 1 "$exe" | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 255)))" |
    dd of="$scratch/changed.exe" bs=1 seek="$offset" conv=notrunc status=none
  verify "$scratch/changed.exe" && fail "$exe: signature still valid after a changed byte"

  rc=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
  for want in "\"CompanyName\", \"Quillory\"" "\"ProductName\", \"Quillory\"" \
    "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
    "\"OriginalFilename\", \"$exe\"" "\"FileDescription\", \"Quillory - "; do
    [[ $rc == *"VALUE $want"* ]] || fail "$exe: version resource lacks $want"
  done
done

# The Linux host takes OpenSSL from the system, so that the system's security updates reach it,
# and loads libcurl only for its first download.
needed=$(readelf -d quillory-host)
grep -q 'NEEDED.*\[libcrypto\.so\.3\]' <<<"$needed" || fail "quillory-host does not link the system's libcrypto.so.3"
grep -E 'NEEDED.*(libssl|libcurl)' <<<"$needed" && fail "quillory-host links libssl or libcurl"
"$here/host_session.sh" "$dist/quillory-host" "$version" || fail "Linux host session"
"$here/host_session.sh" "$dist/quillory-host.exe" "$version" "${QUILLORY_WINE:?}" ||
  fail "Windows host session"

# The setup's whole console flow; every install must leave the signed host unchanged.
"$here/setup-wine.sh" "$dist/quillory-setup.exe" "$empty_setup" "$dist/quillory-host.exe" \
  "$scratch/setup" "$email" "$extensions" "$addons" || fail "setup under Wine"

echo "release signing: $failures failure(s)"
[ $failures -eq 0 ] && rm -rf "$scratch"
[ $failures -eq 0 ]
