#!/usr/bin/env bash
# Makes the demo board's shot tables in this folder with the release build of radav-shottable:
#   Sum/        the automatic run's summaries and sum.txt (every hole, checked by a replay)
#   sweep1/     the row tables of launch point 1's side-force sweep alone
# The tests regenerate sweep1/ in the sanitizer build and compare it byte for byte.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j 3 --target radav-shottable
tool=$root/build/release/tools/radav-shottable
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
startShotForce=5 "$tool" --out "$work/auto" --quiet
"$tool" --check --replays 1 --out "$work/auto" --quiet
# The same tables under the roots of other screens (scale 1, a 768-pixel-high screen).
"$tool" --check --replays 1 --root-scale 1 --out "$work/auto" --quiet
"$tool" --check --replays 1 --root-scale 0.0026041667 --out "$work/auto" --quiet
"$tool" --sweep 1 --out "$work/sweep1" --quiet
rm -rf "$here/Sum" "$here/sweep1"
mkdir -p "$here/Sum" "$here/sweep1"
cp "$work/auto/Reduda/Sum/"*.txt "$here/Sum/"
cp "$work/sweep1/Reduda/test1/Server_0_VuzirBallExResult"*.txt "$here/sweep1/"
echo "shot tables written to $here"
