#!/usr/bin/env bash
# The Debian package, built by packaging/debian/build-deb from the release tree's host: the same
# bytes twice, its files with their owners and modes, its control data, the manifests after
# `dpkg -x` (each browser's form, the packaged host's path, every extension and add-on this build
# admits),
# the host answering VERSION at that path with the system's libcrypto, and lintian. Nothing is
# installed on this system.
#   deb-package.sh BUILD_DEB HOST MANIFEST_WRITER VERSION EMAIL EXTENSION_IDS ADDON_IDS
# (each list of IDs comma-separated, as the build has it)
# Exits 77 (skipped) when the release tree's host has not been built.
set -uo pipefail
build_deb=$1 host=$2 writer=$3 version=$4 email=$5 extensions=$6 addons=$7
if [ ! -x "$host" ]; then
  echo "skipped: no release host at $host (cmake --preset release-linux &&" \
    "cmake --build build/release-linux --target quillory-host)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/expect.sh"

export SOURCE_DATE_EPOCH=1700000000
deb=$("$build_deb" "$host" "$writer" "$version" "$email" "$work/a") || { echo "FAIL: build-deb" >&2; exit 1; }
[ "$(basename "$deb")" = "quillory_${version}_amd64.deb" ] || fail "package named $(basename "$deb")"
# Another folder, time zone and umask change nothing.
deb2=$( (umask 077; TZ=Asia/Kathmandu "$build_deb" "$host" "$writer" "$version" "$email" "$work/b") )
cmp -s "$deb" "$deb2" || fail "two builds differ"

# Every file and folder, with mode, owner and time; nothing else.
listing=$(TZ=UTC dpkg-deb -c "$deb" | awk '{print $1, $2, $4, $5, $6}')
want_listing=$(
  while read -r mode path; do
    echo "$mode root/root 2023-11-14 22:13 ./$path"
  done <<'LIST'
drwxr-xr-x
drwxr-xr-x etc/
drwxr-xr-x etc/chromium/
drwxr-xr-x etc/chromium/native-messaging-hosts/
-rw-r--r-- etc/chromium/native-messaging-hosts/com.quillory.host.json
drwxr-xr-x etc/opt/
drwxr-xr-x etc/opt/chrome/
drwxr-xr-x etc/opt/chrome/native-messaging-hosts/
-rw-r--r-- etc/opt/chrome/native-messaging-hosts/com.quillory.host.json
drwxr-xr-x etc/opt/edge/
drwxr-xr-x etc/opt/edge/native-messaging-hosts/
-rw-r--r-- etc/opt/edge/native-messaging-hosts/com.quillory.host.json
drwxr-xr-x usr/
drwxr-xr-x usr/lib/
drwxr-xr-x usr/lib/mozilla/
drwxr-xr-x usr/lib/mozilla/native-messaging-hosts/
-rw-r--r-- usr/lib/mozilla/native-messaging-hosts/com.quillory.host.json
drwxr-xr-x usr/lib/quillory/
-rwxr-xr-x usr/lib/quillory/quillory-host
drwxr-xr-x usr/share/
drwxr-xr-x usr/share/doc/
drwxr-xr-x usr/share/doc/quillory/
-rw-r--r-- usr/share/doc/quillory/changelog.gz
-rw-r--r-- usr/share/doc/quillory/copyright
drwxr-xr-x usr/share/lintian/
drwxr-xr-x usr/share/lintian/overrides/
-rw-r--r-- usr/share/lintian/overrides/quillory
LIST
)
[ "$listing" = "$want_listing" ] || fail "contents:"$'\n'"$(diff <(echo "$want_listing") <(echo "$listing"))"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillory ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# The system's libcrypto and C++ runtime, as dpkg-shlibdeps names their packages.
for want in 'libc6 (>= ' 'libssl3 (>= ' 'libstdc++6 (>= ' libcurl4 p11-kit p11-kit-modules zenity; do
  [[ "$depends" == *"$want"* ]] || fail "Depends has no $want: $depends"
done
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = "/etc/chromium/native-messaging-hosts/com.quillory.host.json
/etc/opt/chrome/native-messaging-hosts/com.quillory.host.json
/etc/opt/edge/native-messaging-hosts/com.quillory.host.json" ] || fail "conffiles: $(cat "$work/control/conffiles")"
objcopy --remove-section=.comment "$host" "$work/host"
cmp -s "$work/host" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/quillory/quillory-host) ||
  fail "the packaged host is not the release host without its .comment"

# The manifests, read as the browsers read them.
root=$work/root
dpkg -x "$deb" "$root"
origins=$(origins_of "$extensions")
origin=${origins%%,*}
for dir in etc/opt/chrome etc/chromium etc/opt/edge usr/lib/mozilla; do
  m=$root/$dir/native-messaging-hosts/com.quillory.host.json
  if [ "$dir" = usr/lib/mozilla ]; then
    list=allowed_extensions other=allowed_origins allowed=$addons
  else
    list=allowed_origins other=allowed_extensions allowed=$origins
  fi
  jq -e --arg list "$list" --arg other "$other" --arg allowed "$allowed" \
    '.name == "com.quillory.host" and .type == "stdio" and
     .path == "/usr/lib/quillory/quillory-host" and .[$list] == ($allowed | split(",")) and (has($other) | not)' \
    "$m" >/dev/null || fail "$dir: $(cat "$m")"
done

# The host at the path the manifest names, started as Chrome starts it (folder, origin argument).
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x00\\x00"; }
request='{"type":"VERSION","nonce":"deb"}'
path=$root$(jq -r .path "$root/etc/opt/chrome/native-messaging-hosts/com.quillory.host.json")
answer=$(cd "$(dirname "$path")" && { le32 ${#request}; printf '%s' "$request"; } |
  QUILLORY_TEST_SIGNER=1 timeout 10 "$path" "$origin" | tail -c +5)
[ "$answer" = '{"nonce":"deb","api":"1.0","result":"ok","host_version":"'"$version"'"}' ] ||
  fail "packaged host answered: $answer"
# It loads the system's libcrypto, which Debian's security updates replace, and carries no copy.
loaded=$(ldd "$path")
grep -qE '^\s*libcrypto\.so\.3 => /(usr/)?lib/' <<<"$loaded" || fail "the host loads no system libcrypto.so.3: $loaded"
grep -q 'OpenSSL Default Provider' "$path" && fail "the packaged host carries a copy of OpenSSL"

# lintian's errors, warnings and notes; it asks not to be run as root, which CI is.
report=$(lintian --fail-on error,warning,info --display-info --allow-root "$deb" 2>&1) ||
  fail "lintian:"$'\n'"$report"

[ "$failures" = 0 ] || exit 1
echo "ok"
