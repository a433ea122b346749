#!/usr/bin/env bash
# What per-residue output costs a korval-rank run: the same list of models scored without and
# with --profile (and --report), timed by hyperfine. Run from the project's root:
#   bench/profile_hyperfine.sh [BUILD_DIR] [MODELS] [EXTRA korval-rank OPTIONS...]
# e.g. bench/profile_hyperfine.sh build 200           (E only)
#      bench/profile_hyperfine.sh build 50 -z -n 100  (with Z-scores)
# The three commands are timed in ROUNDS rounds (default 5) of RUNS runs each (default 5), so
# that a slow spell of the machine falls on all three alike; the summary gives, for each
# command, the median over the rounds of its mean time and of its ratio to the first.
set -euo pipefail
build=${1:-build}
count=${2:-200}
shift $(($# > 2 ? 2 : $#))
extra="$*"
rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for _ in $(seq "$count"); do echo examples/1a0s.pdb; done > "$work/list"
run="$build/korval-rank -e data/membrane-ca.intp -x examples/1a0s.xml -s 1 -j 2 -f $work/list -o /dev/null $extra"
echo "# $(uptime)"
for round in $(seq "$rounds"); do
  hyperfine --warmup 1 --runs "${RUNS:-5}" --style none --export-json "$work/round$round.json" \
    --prepare "rm -rf $work/p" \
    -n "rank" "$run" \
    -n "rank --profile" "$run --profile $work/p" \
    -n "rank --profile --report" "$run --profile $work/p --report $work/r.html" > /dev/null
done
echo "# $(uptime)"
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
means = {}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/round{r}.json"))["results"]:
        means.setdefault(result["command"], []).append(result["mean"])
names = list(means)
for name in names:
    ratios = [m / b for m, b in zip(means[name], means[names[0]])]
    print(f"{name:26} {statistics.median(means[name]) * 1e3:7.1f} ms   x {statistics.median(ratios):.3f}"
          f"   (rounds: {', '.join(f'{m * 1e3:.0f}' for m in means[name])} ms)")
PY
