#!/usr/bin/env bash
# Every tool's command line: --help answers on standard output with exit status 0, naming each
# of the tool's flags and their defaults; an unknown flag is refused with exit status 2 and a
# line naming it on standard error, and nothing is served, packed or run.
#   command_line_test.sh <radav-pack> <radav-content-server> <radav-shottable> <radav-devserver> <radav-player>
#                        [<radav-scriptfuzz>]
set -u
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

check() {  # <exe> <flag>...
  local exe=$1; shift
  local name out code flag
  name=$(basename "$exe")
  out=$(timeout 20 "$exe" --help 2>"$work/err"); code=$?
  if [ $code -ne 0 ]; then echo "$name --help exited $code: $(cat "$work/err")"; fail=1; fi
  grep -q "^usage: $name" <<<"$out" || { echo "$name --help shows no usage line"; fail=1; }
  grep -q "default: " <<<"$out" || { echo "$name --help shows no defaults"; fail=1; }
  for flag in "$@" "-h, --help"; do
    grep -q -F -- "  $flag " <<<"$out" || { echo "$name --help does not list $flag"; fail=1; }
  done
  timeout 20 "$exe" --bogus >"$work/out" 2>"$work/err"; code=$?
  if [ $code -ne 2 ]; then echo "$name --bogus exited $code"; fail=1; fi
  grep -q -F -- "--bogus" "$work/err" || { echo "$name --bogus: the refusal does not name the flag: $(cat "$work/err")"; fail=1; }
  # -h is --help too.
  timeout 20 "$exe" -h >/dev/null 2>&1 || { echo "$name -h failed"; fail=1; }
}

check "$1" "<description.json>" "--built-in DIR" "--server DIR"
check "$2" "<folder>" "--port N" "--version-info FILE" "--cert FILE" "--key FILE"
check "$3" "--check" "--sweep LAUNCH" "--out DIR" "--resources DIR" "--board PATH" "--pass-limit N" "--replays N" \
  "--frame-time S" "--time-limit S" "--quiet"
check "$4" "--content DIR" "--version-info FILE" "--http-port N" "--tcp-port N"
check "$5" "--root DIR" "--streaming DIR" "--resources DIR" "--version-url URL"
if [ $# -ge 6 ]; then
  check "$6" "--random" "--seconds S" "--seed N" "--call-seconds S" "--memory-mb M" "--shard K/N" "--only TEXT" \
    "--list" "--verbose"
  for bad in "--seconds x" "--shard 4/4" "--shard 1" "--call-seconds 0" "--seed"; do
    # shellcheck disable=SC2086
    timeout 20 "$6" $bad >/dev/null 2>&1; code=$?
    [ $code -eq 2 ] || { echo "radav-scriptfuzz $bad exited $code"; fail=1; }
  done
fi
# Nothing was taken for a folder or a description.
[ -z "$(ls -A "$work" | grep -v -e '^out$' -e '^err$')" ] || { echo "a tool left files: $(ls -A "$work")"; fail=1; }
# The flag in the place of the folder or the description is a flag, not a name.
for exe in "$1" "$2"; do
  timeout 20 "$exe" --help-me >/dev/null 2>&1; code=$?
  [ $code -eq 2 ] || { echo "$(basename "$exe") --help-me exited $code"; fail=1; }
done
if [ $fail = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
