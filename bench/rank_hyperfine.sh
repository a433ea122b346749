#!/usr/bin/env bash
# korval-rank's speed figures for doc/performance.md, measured with hyperfine (Debian package hyperfine):
#
#   [Z_ROUNDS=N] bench/rank_hyperfine.sh BUILD_DIR [MODELS] [Z_MODELS] [TABLE]
#
# 1. MODELS copies of the bundled 1a0s.pdb (default 1,000) scored without Z-scores: korval-rank on
#    2 threads and on 1, against one KORVAL process per model.
# 2. Z_MODELS copies (default 200) with -z -n 100: korval-rank on 2 jobs against 1.
# TABLE defaults to BUILD_DIR/example.intp, the generated table of all 31,290 keys (every pair
# found, as in the other scoring figures); data/membrane-ca.intp, the default potential, may be
# given instead.
# The copies are read from the page cache after the warm-up run: the figures measure the programs,
# not the disk. The machine's load (uptime) is printed before and after each measurement.
set -euo pipefail
build=$(realpath "$1")
models=${2:-1000}
z_models=${3:-200}
root=$(cd "$(dirname "$0")/.." && pwd)
table=$(realpath "${4:-$build/example.intp}")
xml=$root/examples/1a0s.xml
work=$(mktemp -d "${TMPDIR:-/tmp}/korval-rank-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/models" "$work/z_models"
for i in $(seq -w 1 "$models"); do cp "$root/examples/1a0s.pdb" "$work/models/m$i.pdb"; done
for i in $(seq -w 1 "$z_models"); do cp "$root/examples/1a0s.pdb" "$work/z_models/m$i.pdb"; done

load() { echo "load: $(uptime | sed 's/.*load average: //')"; }

echo "== $models models of 1a0s size, no Z-score"
load
hyperfine --warmup 1 --runs 10 --export-markdown "$work/no_z.md" --export-json "$work/no_z.json" \
  -n "korval-rank -j 2" "$build/korval-rank -e $table -x $xml $work/models -j 2 --seed 1 -o $work/rows.tsv" \
  -n "korval-rank -j 1" "$build/korval-rank -e $table -x $xml $work/models -j 1 --seed 1 -o $work/rows.tsv"
load
hyperfine --warmup 1 --runs 3 --export-markdown "$work/processes.md" --export-json "$work/processes.json" \
  -n "$models KORVAL processes" \
  "for f in $work/models/*.pdb; do $build/KORVAL -i \$f -x $xml -e $table > /dev/null; done"

echo "== $z_models models of 1a0s size, -z -n 100"
load
hyperfine --warmup 1 --runs 5 --export-markdown "$work/z.md" --export-json "$work/z.json" \
  -n "korval-rank -z -n 100 -j 2" "$build/korval-rank -e $table -x $xml $work/z_models -z -n 100 -j 2 --seed 1 -o $work/z_rows.tsv" \
  -n "korval-rank -z -n 100 -j 1" "$build/korval-rank -e $table -x $xml $work/z_models -z -n 100 -j 1 --seed 1 -o $work/z_rows.tsv"

# On a shared machine the other processes' load changes within minutes: Z_ROUNDS=N repeats the
# 2-job against 1-job comparison N more times, each round short, to show the speed-up against
# the load of its moment.
for round in $(seq 1 "${Z_ROUNDS:-0}"); do
  before=$(uptime | sed 's/.*load average: //; s/,.*//')
  hyperfine --warmup 1 --runs 3 --export-json "$work/round.json" --style none \
    -n j2 "$build/korval-rank -e $table -x $xml $work/z_models -z -n 100 -j 2 --seed 1 -o $work/z_rows.tsv" \
    -n j1 "$build/korval-rank -e $table -x $xml $work/z_models -z -n 100 -j 1 --seed 1 -o $work/z_rows.tsv" >/dev/null
  after=$(uptime | sed 's/.*load average: //; s/,.*//')
  python3 - "$work/round.json" "$round" "$before" "$after" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
print(f"round {sys.argv[2]}: load {sys.argv[3]} -> {sys.argv[4]}: -j 2 mean {r['j2']['mean']:.3f} s (min {r['j2']['min']:.3f}), "
      f"-j 1 mean {r['j1']['mean']:.3f} s (min {r['j1']['min']:.3f}): speed-up {r['j1']['mean'] / r['j2']['mean']:.2f} "
      f"(of the fastest runs {r['j1']['min'] / r['j2']['min']:.2f})")
PY
done

load
cat "$work/no_z.md" "$work/processes.md" "$work/z.md"
# Wall and CPU time (user + system) of each command, in seconds.
python3 - "$work/no_z.json" "$work/processes.json" "$work/z.json" <<'PY'
import json, sys
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        print(f"{r['command']}: wall mean {r['mean']:.3f} (min {r['min']:.3f}, sd {r['stddev']:.3f}), "
              f"CPU {r['user'] + r['system']:.3f} (user {r['user']:.3f}, system {r['system']:.3f})")
PY
