#!/usr/bin/env bash
# What per-residue output costs a korval-rank run: the same list of models scored without and
# with --profile (and --report), timed by hyperfine. Run from the project's root:
#   bench/profile_hyperfine.sh [BUILD_DIR] [MODELS] [EXTRA korval-rank OPTIONS...]
# e.g. bench/profile_hyperfine.sh build 200           (E only)
#      bench/profile_hyperfine.sh build 20 -z -n 100  (with Z-scores)
set -euo pipefail
build=${1:-build}
count=${2:-200}
shift $(($# > 2 ? 2 : $#))
extra="$*"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for _ in $(seq "$count"); do echo examples/1a0s.pdb; done > "$work/list"
run="$build/korval-rank -e data/membrane-ca.intp -x examples/1a0s.xml -s 1 -j 2 -f $work/list -o /dev/null $extra"
echo "# $(uptime)"
hyperfine --warmup 1 --runs "${RUNS:-5}" \
  --prepare true --prepare "rm -rf $work/p" --prepare "rm -rf $work/p" \
  -n "rank" "$run" \
  -n "rank --profile" "$run --profile $work/p" \
  -n "rank --profile --report" "$run --profile $work/p --report $work/r.html"
echo "# $(uptime)"
