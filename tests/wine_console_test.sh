#!/bin/sh
# chunkveil-reveal.exe under wine, with a flag holding ESC and BEL after non-ASCII letters:
# into a pipe the flag's exact bytes; on a console (wine makes a pseudo-terminal, here one from
# script(1), the process's console) the letters as characters, the controls escaped, and the
# warning line.
# Usage: wine_console_test.sh WINE CHUNKVEIL_EXE CHUNKVEIL_REVEAL_EXE PNG
set -eu
wine=$1 command=$2 reveal=$3 image=$4
# Wine converts between UTF-16 and the Unix side's text in the locale's character set.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$image" "$dir/in.png"
cd "$dir"

# Every run ends within its deadline (wine may hang on a broken prefix): 124 then names the step.
deadline() {
  step=$1
  shift
  status=0
  timeout -k 10 120 "$@" || status=$?
  [ "$status" -ne 124 ] || { echo "$step did not end within 120 s" >&2; exit 1; }
  return "$status"
}

flag=$(printf 'flag{caf\303\251_\342\252\252}\033[2J\007')
deadline "chunkveil.exe" "$wine" "$command" in.png "$flag"

deadline "chunkveil-reveal.exe into a pipe" "$wine" "$reveal" "encoded in.png" >piped
printf '%s\n' "$flag" >expected
cmp expected piped || { echo "piped output differs from the flag's bytes" >&2; exit 1; }

deadline "chunkveil-reveal.exe on a console" \
  script -qec "'$wine' '$reveal' 'encoded in.png'" /dev/null >screen </dev/null
expect_on_screen() {
  grep -qF "$1" screen || { echo "not on the console: $1" >&2; cat -A screen >&2; exit 1; }
}
expect_on_screen "$(printf 'flag{caf\303\251_\342\252\252}')\\x1b[2J\\x07"
expect_on_screen 'chunkveil-reveal: the flag holds characters a terminal would obey or hide'
if grep -q "$(printf '\033\\[2J')" screen; then
  echo "the flag's escape sequence reached the console" >&2
  exit 1
fi
echo "console and pipe output as expected"
