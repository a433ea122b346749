#!/usr/bin/env bash
# The Snakemake workflow on two local cores: the merged rows of its shards must equal the
# rows of one korval-rank run over the whole list (the seconds column aside), ranked or not.
#   workflow_test.sh SNAKEMAKE KORVAL_RANK TABLE SOURCE_DIR
set -euo pipefail
snakemake=$1
korval_rank=$(realpath "$2") table=$(realpath "$3") source=$(realpath "$4")
data=$source/tests/data/rank
work=$(mktemp -d "${TMPDIR:-/tmp}/korval-rank-workflow-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Eleven models over three shards (4, 4, 3), one of them missing: its error row must merge too.
{
  for round in 1 2; do
    for m in 1afo.pdb 1afo.cif 1afo.pdb.gz ensemble.pdb ensemble.cif; do echo "$data/$m"; done
  done
  echo "$data/absent.pdb"
} > "$work/models.txt"

without_seconds() { awk -F'\t' 'BEGIN { OFS = "\t" } NR > 1 { $16 = "-" } { print }' "$1"; }

status=0
for sort in none E Zperm; do
  out=$work/out-$sort
  "$snakemake" -s "$source/workflow/Snakefile" -d "$work" --cores 2 --quiet \
    --config korval_rank="$korval_rank" table="$table" xml="$data/1afo.xml" models="$work/models.txt" \
             shards=3 seed=777 extra="-z -n 20" sort="$sort" outdir="$out" \
             report="$out/report.html" profile="$out/profiles" report_models=3 >"$work/snakemake-$sort.log" 2>&1 || {
    cat "$work/snakemake-$sort.log"; echo "snakemake failed (sort $sort)"; exit 1; }

  one_run=$work/one-run-$sort.tsv
  "$korval_rank" -e "$table" -x "$data/1afo.xml" -f "$work/models.txt" --seed 777 -z -n 20 \
    --sort "$sort" -o "$one_run" 2>"$work/one-run-$sort.log" || [ $? -eq 3 ]
  [ "$(wc -l < "$one_run")" -eq 12 ] || { echo "one run: not 11 rows"; exit 1; }

  if diff <(without_seconds "$one_run") <(without_seconds "$out/rows.tsv"); then
    echo "sort $sort: the merged rows of 3 shards equal one run ($(wc -l < "$one_run") lines)"
  else
    echo "sort $sort: the merged rows differ from one run"; status=1
  fi
  # One provenance for the merged rows: every model counted, the shards listed.
  python3=/usr/bin/python3
  [ -x "$python3" ] || python3=python3
  "$python3" - "$out/rows.tsv.meta.json" "$sort" <<'PY' || { echo "sort $sort: merged provenance wrong"; status=1; }
import json, sys
m = json.load(open(sys.argv[1]))
assert m["models"] == 11 and m["seed"] == 777 and len(m["shards"]) == 3, m
assert m["options"]["sort"] == sys.argv[2], m["options"]
PY
  # The report and the profiles, made once from the merged rows: the three first models.
  [ "$(grep -c '^<li><a data-model=' "$out/report.html")" -eq 3 ] &&
    [ "$(ls "$out/profiles" | grep -c '\.profile\.svg$')" -eq 3 ] ||
    { echo "sort $sort: no report of 3 models from the merged rows"; status=1; }
done

# Settings that cannot give one run's rows stop before anything runs, with a clear message.
check_stops() {
  local expected=$1; shift
  if "$snakemake" -s "$source/workflow/Snakefile" -d "$work" -n --quiet \
       --config korval_rank="$korval_rank" table="$table" xml="$data/1afo.xml" models="$work/models.txt" \
                seed=1 outdir="$work/stopped" "$@" >"$work/stop.log" 2>&1; then
    echo "configuration $* was accepted"; status=1
  elif ! grep -qF -- "$expected" "$work/stop.log"; then
    cat "$work/stop.log"; echo "configuration $*: no message \"$expected\""; status=1
  fi
}
check_stops "extra is empty" extra=""

# No extra key at all: no further options, the run goes on.
"$snakemake" -s "$source/workflow/Snakefile" -d "$work" --cores 2 --quiet \
  --config korval_rank="$korval_rank" table="$table" xml="$data/1afo.xml" models="$work/models.txt" \
           shards=2 seed=5 outdir="$work/no-extra" >"$work/no-extra.log" 2>&1 &&
  [ "$(wc -l < "$work/no-extra/rows.tsv")" -eq 12 ] || {
  cat "$work/no-extra.log"; echo "a configuration without extra did not run"; status=1; }

# The words of extra and korval_rank reach the program as written: nothing in them is run by
# the shell, in the shards or in the report's run.
(cd "$work" && "$snakemake" -s "$source/workflow/Snakefile" -d "$work" --cores 2 --quiet \
  --config korval_rank="$korval_rank" table="$table" xml="$data/1afo.xml" models="$work/models.txt" \
           shards=2 seed=5 outdir="$work/quoted" extra='-n 5 $(touch INJECTED) `touch INJECTED2`; touch INJECTED3' \
           report="$work/quoted/report.html" >"$work/quoted.log" 2>&1) || true
for injected in INJECTED INJECTED2 INJECTED3; do
  [ ! -e "$work/$injected" ] && [ ! -e "$work/quoted/$injected" ] ||
    { echo "extra ran a shell command ($injected)"; status=1; }
done
# korval-rank took "$(touch" as one more model path, as it was written.
grep -qF '$(touch' "$work/quoted/rows.tsv" ||
  { cat "$work/quoted.log"; echo "extra's words did not reach korval-rank as written"; status=1; }

# Every model failed: the report is still written, with the failed rows and their reasons.
printf '%s\n' "$data/absent.pdb" "$data/corrupt.pdb.gz" > "$work/failing.txt"
if "$snakemake" -s "$source/workflow/Snakefile" -d "$work" --cores 2 --quiet \
     --config korval_rank="$korval_rank" table="$table" xml="$data/1afo.xml" models="$work/failing.txt" \
              shards=2 seed=5 outdir="$work/failed" report="$work/failed/report.html" >"$work/failed.log" 2>&1; then
  grep -q "absent.pdb" "$work/failed/report.html" ||
    { echo "the report of failed models does not show them"; status=1; }
else
  cat "$work/failed.log"; echo "a run whose models all failed stopped without its report"; status=1
fi
check_stops "sort is Z but extra has no -z" extra="-n 20" sort=Z
check_stops "extra holds --report: each shard would overwrite" extra="-z --report r.html"
check_stops "extra holds --profile: each shard would overwrite" extra="--profile=p"
[ ! -e "$work/stopped" ] || { echo "a stopped configuration left output"; status=1; }
exit $status
