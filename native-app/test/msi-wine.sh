#!/usr/bin/env bash
# quillory.msi under Wine's msiexec, in a fresh prefix of its own: a silent install puts the host
# and both manifests into C:\Program Files\Quillory and the four browsers' keys into
# HKEY_LOCAL_MACHINE, and the host found through each key answers VERSION; -check reports the
# machine-wide registration, then the per-user setup beside it (which the browsers take first),
# then browser policies planted in the registry; an MSI of a higher version installs over it and
# leaves one product and the new host; a silent removal takes away all it installed.
# Usage: WINEPREFIX=... QUILLORY_WINE=... QUILLORY_WINESERVER=... msi-wine.sh MSI HOST_EXE
#        SETUP_EXE VERSION EXT_IDS FIREFOX_ADDON_IDS SCRATCH_DIR CMAKE MAKE_MSI WXS_TEMPLATE WIXL
#        MSIBUILD (each list of IDs comma-separated, as the build has it)
set -uo pipefail
msi=$1 host=$2 setup=$3 version=$4 extensions=$5 addons=$6 scratch=$7
cmake=$8 make_msi=$9 template=${10} wixl=${11} msibuild=${12}
wine=${QUILLORY_WINE:?}
prefix=${WINEPREFIX:?}

. "$(dirname "$0")/expect.sh"
IFS=, read -ra extension_ids <<<"$extensions"
origin_list=$(origins_of "$extensions")
IFS=, read -ra origins <<<"$origin_list"
winpath() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$prefix" "$scratch"
mkdir -p "$prefix" "$scratch/local" "$scratch/temp"
"$wine" wineboot -i >"$prefix.boot.log" 2>&1 </dev/null
local_win=$(winpath "$scratch/local")
temp_win=$(winpath "$scratch/temp")
installed="$prefix/drive_c/Program Files/Quillory"
keys=('HKLM\SOFTWARE\Google\Chrome\NativeMessagingHosts\com.quillory.host'
      'HKLM\SOFTWARE\Chromium\NativeMessagingHosts\com.quillory.host'
      'HKLM\SOFTWARE\Microsoft\Edge\NativeMessagingHosts\com.quillory.host'
      'HKLM\SOFTWARE\Mozilla\NativeMessagingHosts\com.quillory.host')
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

msiexec() {  # ARGS...: sets $status
  timeout 300 "$wine" msiexec "$@" </dev/null >"$scratch/msiexec.log" 2>&1
  status=$?
}
default_value() {  # KEY: its default value, or nothing
  "$wine" reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p'
}
run_setup() {  # ARGS...: sets $status and $out
  printf '\n' | timeout 120 "$wine" cmd /c "set LOCALAPPDATA=$local_win&& set TEMP=$temp_win&& set TMP=$temp_win&& $(winpath "$setup") $*" \
    >"$scratch/out" 2>"$scratch/err"
  status=$?
  out=$(tr -d '\r' <"$scratch/out")
}
# The frame of a short request: its length in four little-endian bytes, then the request.
frame() {
  local n=${#1}
  printf "\\$(printf %03o $((n & 255)))\\$(printf %03o $((n >> 8 & 255)))\\000\\000%s" "$1"
}
frame '{"type":"VERSION","nonce":"msi"}' >"$scratch/version-request"
products() {  # how many products named Quillory Windows Installer lists
  "$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
    grep -c 'DisplayName[[:space:]]*REG_SZ[[:space:]]*Quillory$'
}
regs() {  # COMMAND...: several `reg` commands in one Wine process (each start costs a second)
  local IFS='&'
  "$wine" cmd /c "$*" >/dev/null 2>&1
}
# Each key leads to a manifest valid for its browser, whose host answers VERSION with $1.
hosts_answer() {
  local key manifest_win manifest form allowed host_win answer
  for key in "${keys[@]}"; do
    manifest_win=${values[$key]}
    [ -n "$manifest_win" ] || continue
    manifest="$prefix/drive_c/${manifest_win#C:\\}"
    manifest=${manifest//\\//}
    case $key in
      *Mozilla*) form=allowed_extensions allowed=$addons ;;
      *) form=allowed_origins allowed=$origin_list ;;
    esac
    host_win=$(python3 - "$manifest" "$form" "$allowed" <<'PY'
import json, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
assert m["name"] == "com.quillory.host" and m["type"] == "stdio", m
assert m[sys.argv[2]] == sys.argv[3].split(","), m
assert set(m) == {"name", "description", "path", "type", sys.argv[2]}, m
print(m["path"])
PY
    ) || { fail "$key: manifest $manifest_win not valid for its browser"; continue; }
    # A relative path is taken from the manifest's folder, as the browsers take it on Windows.
    case $host_win in
      ?:*) ;;
      *) host_win="${manifest_win%\\*}\\$host_win" ;;
    esac
    answer=$(timeout 60 "$wine" "$host_win" "${origins[0]}" \
      <"$scratch/version-request" 2>/dev/null | tail -c +5)
    case $answer in
      *"\"host_version\":\"$1\""*) ;;
      *) fail "$key: $host_win answered \"$answer\", expected version $1" ;;
    esac
  done
}

# Silent install.
msiexec /i "$(winpath "$msi")" /qn
[ "$status" = 0 ] || fail "msiexec /i: status $status: $(cat "$scratch/msiexec.log")"
for f in quillory-host.exe com.quillory.host.json com.quillory.host.firefox.json; do
  [ -f "$installed/$f" ] || fail "not installed: $f"
done
cmp -s "$host" "$installed/quillory-host.exe" || fail "the installed host is not the built one"
declare -A values
for key in "${keys[@]}"; do
  values[$key]=$(default_value "$key")
  case $key in
    *Mozilla*) want='C:\Program Files\Quillory\com.quillory.host.firefox.json' ;;
    *) want='C:\Program Files\Quillory\com.quillory.host.json' ;;
  esac
  [ "${values[$key]}" = "$want" ] || fail "$key: \"${values[$key]}\", expected $want"
done
hosts_answer "$version"
[ "$(products)" = 1 ] || fail "products after install: $(products)"

run_setup -check
expect "MSI alone" 0 "Situacao: responde (versao $version)" \
  'Arquivo: C:\Program Files\Quillory\quillory-host.exe' \
  "Google Chrome: ok (registro para todo o computador)" \
  "Chromium: ok (registro para todo o computador)" \
  "Microsoft Edge: ok (registro para todo o computador)" \
  "Mozilla Firefox: ok (registro para todo o computador)" \
  "Admite: ${origin_list//,/, }" "Admite: ${addons//,/, }"
case $out in *"O que fazer"*"registro"*) fail "MSI alone: advice about the registration: $out" ;; esac

# The per-user setup beside it: every browser takes the user's registration first.
run_setup
[ "$status" = 0 ] || fail "per-user install: status $status: $out"
run_setup -check
expect "MSI and per-user setup" 0 "Google Chrome: ok (registro do usuario)" \
  "Mozilla Firefox: ok (registro do usuario)" \
  'Nao usado: HKEY_LOCAL_MACHINE\Software\Google\Chrome\NativeMessagingHosts\com.quillory.host -> C:\Program Files\Quillory\com.quillory.host.json (o navegador usa o registro do usuario primeiro)' \
  "Quillory\\quillory-host.exe"
case $out in *"Program Files\\Quillory\\quillory-host.exe ("*) fail "asked the machine's host first: $out" ;; esac

# Chrome's policy against per-user hosts: Chrome then takes the machine's registration.
policies='HKLM\SOFTWARE\Policies\Google\Chrome'
"$wine" reg add "$policies" /v NativeMessagingUserLevelHosts /t REG_DWORD /d 0 /f >/dev/null 2>&1
run_setup -check -json
expect "user-level hosts off, both installed" 0 \
  '"browser":"Google Chrome","location":"HKEY_LOCAL_MACHINE\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.quillory.host"' \
  '(ignorado pela politica NativeMessagingUserLevelHosts)","policies":[]'

# A higher version over it: one product, the new host. The host gets a byte at its end (data
# past a program's sections changes nothing of it), so that the new file can be told apart.
IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"
mkdir -p "$scratch/newer"
cp "$host" "$scratch/newer/quillory-host.exe"
printf '\n' >>"$scratch/newer/quillory-host.exe"
manifests="$(dirname "$msi")/manifests"
"$cmake" -DTEMPLATE="$template" -DOUTPUT="$scratch/newer/quillory.msi" -DVERSION="$newer" \
  -DHOST="$scratch/newer/quillory-host.exe" \
  -DCHROMIUM_MANIFEST="$manifests/com.quillory.host.json" \
  -DFIREFOX_MANIFEST="$manifests/com.quillory.host.firefox.json" -DWIXL="$wixl" \
  -DMSIBUILD="$msibuild" -P "$make_msi" >"$scratch/newer/build.log" 2>&1 ||
  fail "building the newer MSI: $(cat "$scratch/newer/build.log")"
msiexec /i "$(winpath "$scratch/newer/quillory.msi")" /qn
[ "$status" = 0 ] || fail "msiexec /i newer: status $status: $(cat "$scratch/msiexec.log")"
[ "$(products)" = 1 ] || fail "products after the upgrade: $(products)"
"$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
  grep -q "DisplayVersion[[:space:]]*REG_SZ[[:space:]]*$newer\$" || fail "no product of version $newer"
cmp -s "$scratch/newer/quillory-host.exe" "$installed/quillory-host.exe" ||
  fail "the upgrade did not install the new host"

# Silent removal: the files, the folder and the four keys; the per-user install stays.
msiexec /x "$(winpath "$scratch/newer/quillory.msi")" /qn
[ "$status" = 0 ] || fail "msiexec /x: status $status: $(cat "$scratch/msiexec.log")"
[ ! -e "$installed" ] || fail "left behind: $(ls -A "$installed")"
for key in "${keys[@]}"; do
  "$wine" reg query "$key" >/dev/null 2>&1 && fail "left behind: $key"
done
[ "$(products)" = 0 ] || fail "products after removal: $(products)"
[ -f "$scratch/local/Quillory/quillory-host.exe" ] || fail "the removal took the per-user host"

# Policies, with the per-user setup alone: Chrome's against per-user hosts (Chrome then has no
# host), and the user's Edge policies blocking every native-messaging host and every extension.
edge='HKCU\SOFTWARE\Policies\Microsoft\Edge'
if [ ${#extension_ids[@]} = 1 ]; then
  extensions_blocked="a extensao $extensions: peca ao administrador que inclua $extensions em ExtensionInstallAllowlist"
else
  extensions_blocked="as extensoes ${extensions//,/, }: peca ao administrador que inclua a que voce usa em ExtensionInstallAllowlist"
fi
regs "reg add $edge\\NativeMessagingBlocklist /v 1 /d * /f" \
  "reg add $edge\\ExtensionInstallBlocklist /v 1 /d * /f"
run_setup -check
expect "policies, per-user only" 0 \
  "Google Chrome: PROBLEMA: o registro do usuario e ignorado pela politica" \
  "POLITICA: a politica NativeMessagingUserLevelHosts = 0 faz o navegador ignorar o registro do usuario: peca ao administrador que instale o quillory.msi" \
  "(HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome)" "Chromium: ok (registro do usuario)" \
  "POLITICA: a politica NativeMessagingBlocklist bloqueia com.quillory.host: peca ao administrador que inclua com.quillory.host em NativeMessagingAllowlist (HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Microsoft\\Edge\\NativeMessagingBlocklist)" \
  "POLITICA: a politica ExtensionInstallBlocklist bloqueia $extensions_blocked"
run_setup -check -json
expect "policies, per-user only, JSON" 0 '"policy":"NativeMessagingUserLevelHosts"' \
  '"policy":"NativeMessagingBlocklist"' '"policy":"ExtensionInstallBlocklist"'
# Chrome's policy gone, our host and one admitted extension (the last) allowed by Edge's: no
# policy left to report.
regs "reg delete $policies /v NativeMessagingUserLevelHosts /f" \
  "reg add $edge\\NativeMessagingAllowlist /v 1 /d com.quillory.host /f" \
  "reg add $edge\\ExtensionInstallAllowlist /v 1 /d ${extension_ids[-1]} /f"
run_setup -check -json
expect "allowlisted" 0 '"policies":[]'
case $out in *'"policy":'*) fail "allowlisted, yet a policy is reported: $out" ;; esac

"${QUILLORY_WINESERVER:?}" -k 2>/dev/null
[ "$failures" = 0 ] || exit 1
echo "ok: msiexec install, hosts through every key, -check with and beside the per-user setup, policies, upgrade, removal"
