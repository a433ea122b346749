#!/usr/bin/env bash
# Builds the seed corpora from the test fixtures and runs the libFuzzer targets one after
# another, each for the given number of seconds. The corpora grow in BUILD/fuzz/corpus and
# are kept between runs; a finding is written to BUILD/fuzz/findings and stops the script
# with a non-zero status.
#
#   fuzz/run_fuzzers.sh BUILD SECONDS [TARGET...]
#
# BUILD is a build folder configured with CXX=clang++ -DKORVAL_FUZZ=ON (see doc/development.md);
# the targets are command_line, scoring_table, structure, annotation, annotation_xml, span and
# run (all when none is named). Before fuzzing, every target replays its regression inputs (fuzz/regressions).
# KORVAL_FUZZ_SEED=N fixes libFuzzer's random seed, so that a short run explores the same
# inputs each time (CI uses it: a finding there is then one that any re-run shows again).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command_line scoring_table structure annotation annotation_xml span run)

data="$root/tests/data"
work="$build/fuzz"
mkdir -p "$work/findings"

# Seeds: one directory per target, made afresh from the fixtures.
seeds="$work/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{command_line,scoring_table,structure,annotation,annotation_xml,span,run}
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
# The annotation as the programs read it: every fixture annotation, and long ones made here
# (kept out of the repository): 50,000 comments, a mix of a hundred thousand comments,
# processing instructions, CDATA sections and declarations, elements nested 1,000 and
# 100,000 deep, 20,000 chains and regions, in both layouts.
while IFS= read -r -d '' f; do
  cp "$f" "$seeds/annotation_xml/$((n += 1))-$(basename "$f")"
done < <(find "$data" -type f -name '*.xml' -print0)
repeat() { local text="$1" count="$2" out=""; while [ "$count" -gt 0 ]; do out+="$text"; count=$((count - 1)); done; printf '%s' "$out"; }
head_v4='<?xml version="1.0"?>
<pdbtm transmembrane="yes"><rawData/>'
chains_v4='<chains><chain authId="A" type="alpha"><sequence>ACDEFGHIKL</sequence><regions><region startAuthId="1" startLabelId="1" endAuthId="6" endLabelId="6" type="H"/></regions></chain></chains></pdbtm>'
long="$seeds/annotation_xml"
{ printf '%s' "$head_v4"; repeat '<!---->' 50000; printf '%s\n' "$chains_v4"; } > "$long/long-comments-50000.xml"
{ printf '%s' "$head_v4"; repeat '<!----><?x?><![CDATA[]]><!x>' 25000; printf '%s\n' "$chains_v4"; } > "$long/long-nodes-100000.xml"
{ printf '%s' "$head_v4"; repeat '<a>' 996; printf '%s' "$chains_v4" | sed 's,</pdbtm>,,'; repeat '</a>' 996; printf '</pdbtm>\n'; } > "$long/deep-1000.xml"
{ printf '%s' "$head_v4"; repeat '<a>' 100000; repeat '</a>' 100000; printf '%s\n' "$chains_v4"; } > "$long/deep-100000.xml"
{ printf '%s<chains>' "$head_v4"; for i in $(seq 20000); do printf '<chain authId="C%d"><regions><region startAuthId="%d" endAuthId="%d" type="H"/></regions></chain>' "$i" "$i" "$((i + 5))"; done; printf '</chains></pdbtm>\n'; } > "$long/chains-20000.xml"
{ printf '<pdbtm TMP="yes">\n'; repeat '<!---->' 50000; printf '\n'; for i in $(seq 20000); do printf '<CHAIN CHAINID="C%d">\n<REGION seq_beg="1" pdb_beg="%d" seq_end="6" pdb_end="%d" type="H"/>\n</CHAIN>\n' "$i" "$i" "$((i + 5))"; done; printf '</pdbtm>\n'; } > "$long/chain-region-20000.xml"
# Span files: small ones, and 100,000 overlapping segments.
printf 'small model\n3 15\nantiparallel\nn2c\n3 5 3 5\n7 9 7 9\n11 13 11 13\n' > "$seeds/span/small.span"
printf 'model\n2 40\nparallel\nn2c\n1 40 1 40\n30 99999999999999 30 99999999999999\n' > "$seeds/span/wide.span"
{ printf 'model\n100000 60\nantiparallel\nn2c\n'; repeat '1 60 1 60\n' 100000; } | sed 's/\\n/\n/g' > "$seeds/span/many-100000.span"
cp "$seeds/span/"* "$long/"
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

# The annotation readers take long inputs: their seeds run to a few MB, and a mutated input
# may grow as long.
declare -A max_len=([command_line]=4096 [scoring_table]=32768 [structure]=16384 [annotation]=16384
                    [annotation_xml]=4194304 [span]=2097152 [run]=65536)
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
