#!/usr/bin/env bash
# Runs the real quillory-setup.exe under Wine, as a user would: install (twice), uninstall
# (twice), the setup built without the host, and bad command lines. LOCALAPPDATA, TEMP and TMP
# point into a scratch folder; the registry is the test prefix's own, checked with `reg query`.
# Then the same in a prefix of its own whose profile folder has accents and a CJK character.
# Usage: setup-wine.sh SETUP_EXE SETUP_WITHOUT_HOST_EXE HOST_EXE SCRATCH_DIR SUPPORT_EMAIL EXT_IDS
#        FIREFOX_ADDON_IDS (each list comma-separated, as the build has it)
set -uo pipefail
setup=$1 empty_setup=$2 host=$3 scratch=$4 email=$5
wine=${QUILLORY_WINE:?the test runs with the Wine of its tree}
: "${WINEPREFIX:?the test runs in the prefix of its tree}"

. "$(dirname "$0")/expect.sh"
IFS=, read -ra addons <<<"$7"
IFS=, read -ra origins <<<"$(origins_of "$6")"
expect_eq() {  # what got want
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s' "$3") <(printf '%s' "$2") >&2
  fi
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$scratch"
mkdir -p "$scratch/local" "$scratch/temp"
# The trailing backslash must not show up doubled in any path written.
local_win="$(winpath "$scratch/local")\\"
temp_win=$(winpath "$scratch/temp")
installed_win="$(winpath "$scratch/local")\\Quillory\\quillory-host.exe"
manifest_win="$(winpath "$scratch/local")\\Quillory\\NativeMessagingHosts\\com.quillory.host.json"
manifest="$scratch/local/Quillory/NativeMessagingHosts/com.quillory.host.json"
firefox_manifest_win="$(winpath "$scratch/local")\\Quillory\\NativeMessagingHosts\\Firefox\\com.quillory.host.json"
firefox_manifest="$scratch/local/Quillory/NativeMessagingHosts/Firefox/com.quillory.host.json"
keys=('HKCU\Software\Google\Chrome\NativeMessagingHosts\com.quillory.host'
      'HKCU\Software\Chromium\NativeMessagingHosts\com.quillory.host'
      'HKCU\Software\Microsoft\Edge\NativeMessagingHosts\com.quillory.host')
firefox_key='HKCU\Software\Mozilla\NativeMessagingHosts\com.quillory.host'
for key in "${keys[@]}" "$firefox_key"; do "$wine" reg delete "$key" /f >/dev/null 2>&1; done

# run_setup EXE STDIN ARGS...: sets $status, $out and $err. cmd sets the variables that Wine
# would otherwise take from the user's profile.
run_setup() {
  local exe=$1 input=$2 try
  shift 2
  # Under load Wine's cmd now and then fails to create the process at all ("Application could not
  # be started"); that says nothing about the setup, so such a start is tried once more.
  for try in 1 2; do
    printf '%s' "$input" | "$wine" cmd /c "set LOCALAPPDATA=$local_win&& set TEMP=$temp_win&& set TMP=$temp_win&& $(winpath "$exe") $*" \
      >"$scratch/out" 2>"$scratch/err"
    status=$?
    grep -q 'Application could not be started' "$scratch/out" "$scratch/err" || break
  done
  out=$(cat "$scratch/out"; echo x)
  out=${out%x}
  err=$(cat "$scratch/err")
}

prompt=$'\nPressione Enter para fechar.'
failure_block() {
  printf '\nA instalacao falhou: %s\nFeche o Chrome e o Edge por completo e tente de novo. Se continuar, envie uma foto desta janela para %s.\n' "$1" "$email"
}
manifest_text() {  # HOST KEY ENTRY...: the manifest that lets each ENTRY, listed under KEY, start HOST
  local list='' entry
  for entry in "${@:3}"; do list+="${list:+,}"$'\n'"    \"$entry\""; done
  printf '{\n  "name": "com.quillory.host",\n  "description": "Quillory - assinatura digital local de documentos",\n  "path": "%s",\n  "type": "stdio",\n  "%s": [%s\n  ]\n}\n' "${1//\\/\\\\}" "$2" "$list"
}
want_manifest=$(manifest_text "$installed_win" allowed_origins "${origins[@]}")$'\n'
want_firefox_manifest=$(manifest_text "$installed_win" allowed_extensions "${addons[@]}")$'\n'

default_value() {  # key: the default value, or nothing when the key is missing
  "$wine" reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'
}

for run in 1 2; do
  input=''
  [ $run = 2 ] && input=$'\n'  # the user presses Enter
  run_setup "$setup" "$input"
  expect_eq "install $run: status" "$status" 0
  expect_eq "install $run: output" "$out" "Instalando o aplicativo Quillory...

Pronto. Aplicativo instalado em $installed_win
Feche o Chrome ou o Edge por completo e abra de novo.
$prompt"
  cmp -s "$host" "$scratch/local/Quillory/quillory-host.exe" || fail "install $run: installed host differs"
  got_manifest=$(cat "$manifest"; echo x)
  expect_eq "install $run: manifest" "${got_manifest%x}" "$want_manifest"
  got_manifest=$(cat "$firefox_manifest"; echo x)
  expect_eq "install $run: Firefox manifest" "${got_manifest%x}" "$want_firefox_manifest"
  for key in "${keys[@]}"; do
    expect_eq "install $run: $key" "$(default_value "$key")" "$manifest_win"
  done
  expect_eq "install $run: $firefox_key" "$(default_value "$firefox_key")" "$firefox_manifest_win"
  [ -z "$(ls -A "$scratch/temp")" ] || fail "install $run: staging folder left: $(ls "$scratch/temp")"
done

for run in 1 2; do
  run_setup "$setup" '' -uninstall
  expect_eq "uninstall $run: status" "$status" 0
  expect_eq "uninstall $run: output" "$out" "Quillory removido deste computador.
$prompt"
  for key in "${keys[@]}" "$firefox_key"; do
    "$wine" reg query "$key" >/dev/null 2>&1 && fail "uninstall $run: $key is still there"
  done
  [ -e "$scratch/local/Quillory" ] && fail "uninstall $run: installed folder is still there"
done

run_setup "$empty_setup" ''
expect_eq "without host: status" "$status" 1
expect_eq "without host: output" "$out" "$(failure_block 'este instalador foi gerado sem o aplicativo embutido')"$'\n'"$prompt"
[ -z "$(ls -A "$scratch/local")$(ls -A "$scratch/temp")" ] || fail "without host: something was written"

run_setup "$setup" $'\n' -nope
expect_eq "bad option: status" "$status" 2
expect_eq "bad option: output" "$out" ""
[[ $err == *"remove Quillory instead of installing it"* ]] || fail "bad option: no usage on stderr: $err"
[ -e "$scratch/local/Quillory" ] && fail "bad option: installed something"

run_setup "$setup" '' -uninstall=false -h
expect_eq "help: status" "$status" 0
expect_eq "help: output" "$out" ""

# A profile folder with accents and a CJK character, as Wine makes it: a prefix of its own,
# booted in a UTF-8 locale for a Unix user of that name, with Wine's own LOCALAPPDATA and TEMP.
# Files, manifests and keys must hold the name unchanged, the installed host must start from the
# path that the registry and manifest name, and removal must find all of it again.
"${QUILLORY_WINESERVER:?}" -w
user_name=$(printf 'Jo\xc3\xa3o Gon\xc3\xa7alves \xe4\xb8\xad')
profile_prefix=$scratch/profile-prefix
in_profile() { env LANG=C.UTF-8 LC_ALL=C.UTF-8 USER="$user_name" WINEPREFIX="$profile_prefix" "$@"; }
in_profile "$wine" wineboot -i >"$scratch/profile-boot.log" 2>&1 </dev/null
profile_local="$profile_prefix/drive_c/users/$user_name/AppData/Local"
[ -d "$profile_local" ] || fail "profile: Wine made no folder for $user_name"
local_win="C:\\users\\$user_name\\AppData\\Local"
installed_win="$local_win\\Quillory\\quillory-host.exe"
manifest_win="$local_win\\Quillory\\NativeMessagingHosts\\com.quillory.host.json"
firefox_manifest_win="$local_win\\Quillory\\NativeMessagingHosts\\Firefox\\com.quillory.host.json"

# registered KEY: the key's default value, read from an export (UTF-16) so that no console code
# page stands between the registry and the test.
registered() {
  rm -f "$scratch/key.reg"
  in_profile "$wine" reg export "$1" "$(winpath "$scratch/key.reg")" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$scratch/key.reg" | tr -d '\r' | sed -n 's/^@="\(.*\)"$/\1/p' |
    sed 's/\\\\/\\/g'
}

printf '\n' | in_profile "$wine" "$(winpath "$setup")" >"$scratch/out" 2>"$scratch/err"
status=$?
out=$(cat "$scratch/out"; echo x)
expect_eq "profile install: status" "$status" 0
expect_eq "profile install: output (UTF-8 when redirected)" "${out%x}" "Instalando o aplicativo Quillory...

Pronto. Aplicativo instalado em $installed_win
Feche o Chrome ou o Edge por completo e abra de novo.
$prompt"
cmp -s "$host" "$profile_local/Quillory/quillory-host.exe" || fail "profile install: installed host differs"
got_manifest=$(cat "$profile_local/Quillory/NativeMessagingHosts/com.quillory.host.json"; echo x)
expect_eq "profile install: manifest" "${got_manifest%x}" \
  "$(manifest_text "$installed_win" allowed_origins "${origins[@]}")"$'\n'
got_manifest=$(cat "$profile_local/Quillory/NativeMessagingHosts/Firefox/com.quillory.host.json"; echo x)
expect_eq "profile install: Firefox manifest" "${got_manifest%x}" \
  "$(manifest_text "$installed_win" allowed_extensions "${addons[@]}")"$'\n'
for key in "${keys[@]}"; do
  expect_eq "profile install: $key" "$(registered "$key")" "$manifest_win"
done
expect_eq "profile install: $firefox_key" "$(registered "$firefox_key")" "$firefox_manifest_win"

# As a browser finds the host: the key names the manifest, the manifest names the program.
registered_manifest=$(in_profile "$wine" winepath -u "$(registered "${keys[0]}")" 2>/dev/null)
host_win=$(sed -n 's/^  "path": "\(.*\)",$/\1/p' "$registered_manifest" | sed 's/\\\\/\\/g')
expect_eq "profile: host named by the registered manifest" "$host_win" "$installed_win"
request='{"type":"VERSION","nonce":"v1"}'
answer=$(printf "\\x$(printf %02x ${#request})\\0\\0\\0%s" "$request" |
  in_profile "$wine" "$host_win" 2>"$scratch/host-err" | tail -c +5)
[[ $answer == '{"nonce":"v1","api":"1.0","result":"ok","host_version":"'*'"}' ]] ||
  fail "profile: installed host answered '$answer' ($(cat "$scratch/host-err"))"

# On a console the setup writes UTF-16, which Wine's console shows on the terminal as UTF-8 (a
# console shows WriteFile's bytes in its OEM code page instead). `script` gives it a terminal,
# whose Enter is a carriage return; the console wraps lines at 80 columns.
printf '\r' | in_profile timeout 120 script -qec "'$wine' '$(winpath "$setup")'" /dev/null \
  >"$scratch/tty" 2>&1
grep -qF "Pronto. Aplicativo instalado em C:\\users\\$user_name\\AppData" "$scratch/tty" ||
  fail "profile install on a console: path not shown as written: $(grep -a Pronto "$scratch/tty")"

printf '\n' | in_profile "$wine" "$(winpath "$setup")" -uninstall >"$scratch/out" 2>&1
expect_eq "profile uninstall: status" "$?" 0
for key in "${keys[@]}" "$firefox_key"; do
  [ -n "$(registered "$key")" ] && fail "profile uninstall: $key is still there"
done
[ -e "$profile_local/Quillory" ] && fail "profile uninstall: installed folder is still there"
in_profile "${QUILLORY_WINESERVER:?}" -w

if [ $failures -eq 0 ]; then rm -rf "$scratch"; fi
"${QUILLORY_WINESERVER:?}" -w
echo "setup under Wine: $failures failure(s)"
[ $failures -eq 0 ]
