# The checks that the test scripts share: `fail` counts a failure in $failures; `expect` reads the
# $status and $out that the script sets before each call.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT STATUS TEXT...: the last run ended with STATUS and printed every TEXT.
expect() {
  local what=$1 want=$2
  shift 2
  [ "$status" = "$want" ] || fail "$what: status $status, expected $want"
  for text in "$@"; do
    case "$out" in
      *"$text"*) ;;
      *) fail "$what: no \"$text\" in: $out" ;;
    esac
  done
}
# origins_of IDS: each of the comma-separated Chromium extension IDS as its origin, comma-separated.
origins_of() { sed 's|[^,]*|chrome-extension://&/|g' <<<"$1"; }
