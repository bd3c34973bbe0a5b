#!/bin/sh
# The fake zenity of the browser tests, first on the PATH the browser passes on to its hosts.
# Records its arguments, NUL-separated, one file per call in $FAKE_ZENITY_DIR named after the time
# (so that the names sort in the order of the calls); stays open while $FAKE_ZENITY_DIR/../hold
# exists; refuses a confirmation whose text holds "recusar"; answers a PIN prompt (--entry) with
# the PIN of the tokens softhsm-token.sh makes, or cancels it while $FAKE_ZENITY_DIR/../cancel-pin
# exists.
printf '%s\0' "$@" > "$FAKE_ZENITY_DIR/call-$(date +%s%N)-$$"
while [ -e "$FAKE_ZENITY_DIR/../hold" ]; do sleep 0.05; done
case "$*" in *recusar*) exit 1 ;; esac
for a in "$@"; do
  if [ "$a" = --entry ]; then
    [ -e "$FAKE_ZENITY_DIR/../cancel-pin" ] && exit 1
    echo 1234
  fi
done
exit 0
