#!/usr/bin/env bash
# Runs the real quillory-setup.exe under Wine, as a user would: install (twice), uninstall
# (twice), the setup built without the host, and bad command lines. LOCALAPPDATA, TEMP and TMP
# point into a scratch folder; the registry is the test prefix's own, checked with `reg query`.
# Usage: setup-wine.sh SETUP_EXE SETUP_WITHOUT_HOST_EXE HOST_EXE SCRATCH_DIR SUPPORT_EMAIL EXT_ID
#        FIREFOX_ADDON_ID
set -uo pipefail
setup=$1 empty_setup=$2 host=$3 scratch=$4 email=$5 extension=$6 addon=$7
wine=${QUILLORY_WINE:?the test runs with the Wine of its tree}
: "${WINEPREFIX:?the test runs in the prefix of its tree}"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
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
  local exe=$1 input=$2
  shift 2
  printf '%s' "$input" | "$wine" cmd /c "set LOCALAPPDATA=$local_win&& set TEMP=$temp_win&& set TMP=$temp_win&& $(winpath "$exe") $*" \
    >"$scratch/out" 2>"$scratch/err"
  status=$?
  out=$(cat "$scratch/out"; echo x)
  out=${out%x}
  err=$(cat "$scratch/err")
}

prompt=$'\nPressione Enter para fechar.'
failure_block() {
  printf '\nA instalacao falhou: %s\nFeche o Chrome e o Edge por completo e tente de novo. Se continuar, envie uma foto desta janela para %s.\n' "$1" "$email"
}
esc=${installed_win//\\/\\\\}
manifest_text() {  # KEY ENTRY: the manifest that lets ENTRY, listed under KEY, start the host
  printf '{\n  "name": "com.quillory.host",\n  "description": "Quillory - assinatura digital local de documentos",\n  "path": "%s",\n  "type": "stdio",\n  "%s": [\n    "%s"\n  ]\n}\n' "$esc" "$1" "$2"
}
want_manifest=$(manifest_text allowed_origins "chrome-extension://$extension/")$'\n'
want_firefox_manifest=$(manifest_text allowed_extensions "$addon")$'\n'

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

if [ $failures -eq 0 ]; then rm -rf "$scratch"; fi
"${QUILLORY_WINESERVER:?}" -w
echo "setup under Wine: $failures failure(s)"
[ $failures -eq 0 ]
