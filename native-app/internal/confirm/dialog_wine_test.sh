#!/bin/sh
# Answers the real confirmation dialog with the keyboard, under Wine on the X display that
# xvfb-run provides: Return and Escape decline (Cancel is the default button), Left then Return
# approves. Then a hostile request's text is read back from the window.
# Usage: xvfb-run -a dialog_wine_test.sh WINE PROBE.exe
set -u
wine=$1
probe=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0

answer() {
  keys=$1
  want=$2
  # A dialog nobody manages to answer must fail the test, not hold it for ever.
  timeout 120 "$wine" "$probe" >"$out" 2>/dev/null &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name "Quillory - Assinatura digital" |
    head -n 1)
  if [ -z "$wid" ]; then
    echo "FAIL [$keys]: no dialog appeared"
    kill "$pid" 2>/dev/null
    wait "$pid"
    status=1
    return
  fi
  xdotool windowfocus --sync "$wid"
  # shellcheck disable=SC2086 # one xdotool argument per key name
  xdotool key $keys
  wait "$pid"
  got=$(tr -d '\r' <"$out")
  if [ "$got" = "$want" ]; then
    echo "ok   [$keys]: $got"
  else
    echo "FAIL [$keys]: got '$got', want '$want'"
    status=1
  fi
}

answer Return declined
answer Escape declined
answer "Left Return" approved

# The text the message box holds for a hostile request: every text from the page on its own line.
got=$(timeout 120 "$wine" "$probe" --hostile 2>/dev/null | tr -d '\r')
want=$(printf 'shown: as expected\ndeclined')
if [ "$got" = "$want" ]; then
  echo "ok   [hostile text]: shown as expected"
else
  echo "FAIL [hostile text]: $got"
  status=1
fi

# Let the prefix's server leave, so that no Wine process keeps this test's output open.
"$(dirname "$wine")/wineserver" -w
exit $status
