#!/usr/bin/env bash
# Builds the seed corpora from the test fixtures and runs the libFuzzer targets one after
# another, each for the given number of seconds. The corpora grow in BUILD/fuzz/corpus and
# are kept between runs; a finding is written to BUILD/fuzz/findings and stops the script
# with a non-zero status.
#
#   fuzz/run_fuzzers.sh BUILD SECONDS [TARGET...]
#
# BUILD is a build folder configured with CXX=clang++ -DKORVAL_FUZZ=ON (see doc/development.md);
# the targets are command_line, scoring_table, structure, annotation and run (all when none
# is named). Before fuzzing, every target replays its regression inputs (fuzz/regressions).
# KORVAL_FUZZ_SEED=N fixes libFuzzer's random seed, so that a short run explores the same
# inputs each time (CI uses it: a finding there is then one that any re-run shows again).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command_line scoring_table structure annotation run)

data="$root/tests/data"
work="$build/fuzz"
mkdir -p "$work/findings"

# Seeds: one directory per target, made afresh from the fixtures.
seeds="$work/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{command_line,scoring_table,structure,annotation,run}
n=0
while IFS= read -r -d '' f; do
  cp "$f" "$seeds/structure/$((n += 1))-$(basename "$f")"
  # Only the coordinate lines: a small seed that still scores in a whole run.
  grep -E '^(ATOM|HETATM|MODEL|ENDMDL|TER|END)' "$f" | grep -E '^(MODEL|ENDMDL|TER|END)|^.{12} CA ' \
    > "$seeds/structure/$n-ca-$(basename "$f")" || true
done < <(find "$data" -type f \( -name '*.pdb' -o -name '*.ent' \) -print0)
while IFS= read -r -d '' f; do
  cp "$f" "$seeds/annotation/$((n += 1))-$(basename "$f")"
done < <(find "$data" -type f -name '*.xml' -print0)
while IFS= read -r -d '' f; do
  cp "$f" "$seeds/scoring_table/$((n += 1))-$(basename "$f")"
done < <(find "$data" -type f -name '*.intp' -print0)
if [ -f "$build/example.intp" ]; then head -c 60000 "$build/example.intp" > "$seeds/scoring_table/example.intp"; fi

# A whole run: an options byte, a structure, the separator line, an annotation. Each
# structure seed goes with each annotation from the same folder of fixtures.
while IFS= read -r -d '' xml; do
  for pdb in "$(dirname "$xml")"/*.pdb; do
    [ -f "$pdb" ] || continue
    small="$(mktemp)"
    grep -E '^(MODEL|ENDMDL|TER|END)|^ATOM.{8} CA ' "$pdb" > "$small" || true
    for options in '\000' '\001' '\103'; do
      { printf "$options"; cat "$small"; printf '=====KORVAL=====\n'; cat "$xml"; } \
        > "$seeds/run/$((n += 1))-$(basename "$pdb" .pdb)-$(basename "$xml" .xml)"
    done
    rm -f "$small"
  done
done < <(find "$data" -type f -name '*.xml' -print0)

# The command lines of the end-to-end cases, arguments separated by NUL bytes.
grep -h '^args:' "$root"/tests/e2e/*.cases 2>/dev/null | sed -e 's/^args: *//' | while IFS= read -r line; do
  line="${line#\"}"
  line="${line%\"}"
  printf '%s' "$line" | sed -e 's/" "/\x00/g' > "$seeds/command_line/$((n += 1))"
done || true

declare -A max_len=([command_line]=4096 [scoring_table]=32768 [structure]=16384 [annotation]=16384 [run]=65536)
status=0
for target in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$target"
  regressions="$root/fuzz/regressions/$target"
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$regressions"
  if compgen -G "$regressions/*" > /dev/null; then
    echo "== $target: replaying $(ls "$regressions" | wc -l) regression inputs"
    "$program" -runs=1 "$regressions"/* > "$work/replay-$target.log" 2>&1 || {
      tail -40 "$work/replay-$target.log"
      status=1
      continue
    }
  fi
  echo "== $target: fuzzing for $seconds s"
  if ! "$program" ${KORVAL_FUZZ_SEED:+-seed="$KORVAL_FUZZ_SEED"} -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$target]}" \
      -print_final_stats=1 -artifact_prefix="$work/findings/$target-" "$corpus" "$seeds/$target" "$regressions" \
      > "$work/$target.log" 2>&1; then
    tail -60 "$work/$target.log"
    status=1
    continue
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^Done|cov:' "$work/$target.log" | tail -3
done
exit $status
