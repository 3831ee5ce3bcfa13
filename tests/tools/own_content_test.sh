#!/usr/bin/env bash
# README.md's "Your own content", walked as written: its first shell block is run in an empty
# folder, with the build folder of this build and a free port in place of 8080 (so that runs
# beside each other do not meet). It must end with the scripts' Main having run from the
# content that the development server served, and nothing logged as an error.
#   own_content_test.sh <README.md> <build folder>
set -u
readme=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The block: from the first ```sh after the heading to its closing fence.
awk '/^## Your own content/ {inside = 1} inside && /^```sh$/ {take = 1; next} take && /^```$/ {exit} take {print}' \
  "$readme" > "$work/block.sh"
[ -s "$work/block.sh" ] || { echo "no shell block under \"## Your own content\" in $readme"; echo "0 passed, 1 failed"; exit 1; }
grep -q '^B=' "$work/block.sh" || { echo "the block sets no build folder B="; echo "0 passed, 1 failed"; exit 1; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -e "s|^B=.*|B='$build'|" -e "s/8080/$port/g" "$work/block.sh" > "$work/run.sh"

cd "$work"
timeout 280 bash -e run.sh > "$work/out.txt" 2>&1
code=$?
fail=0
[ $code -eq 0 ] || { echo "the block exited $code"; fail=1; }
grep -q -F "[mygame] Main runs" out.txt || { echo "Main did not run"; fail=1; }
grep -q -F "radav-player: run state ready at frame" out.txt || { echo "the run state was not reached"; fail=1; }
grep -q "devserver: GET /main/Android/scripts_[0-9a-f]*\.ab -> 200" mygame/devserver.log 2>/dev/null ||
  { echo "the scripts' bundle was not fetched from the development server"; fail=1; }
if grep -n -e "^\[Error\]" -e "^\[Exception\]" -e "\[LuaException\]" out.txt; then echo "errors were logged"; fail=1; fi
if [ $fail != 0 ]; then
  echo "---- the block's output"; cat out.txt
  echo "---- the development server's"; cat mygame/devserver.log 2>/dev/null
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
