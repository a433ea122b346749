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

without_seconds() { awk -F'\t' 'BEGIN { OFS = "\t" } !/^#/ && !/^model\t/ { $15 = "-" } { print }' "$1"; }

status=0
for sort in none E Zperm; do
  out=$work/out-$sort
  "$snakemake" -s "$source/workflow/Snakefile" -d "$work" --cores 2 --quiet \
    --config korval_rank="$korval_rank" table="$table" xml="$data/1afo.xml" models="$work/models.txt" \
             shards=3 seed=777 extra="-z -n 20" sort="$sort" outdir="$out" >"$work/snakemake-$sort.log" 2>&1 || {
    cat "$work/snakemake-$sort.log"; echo "snakemake failed (sort $sort)"; exit 1; }

  one_run=$work/one-run-$sort.tsv
  "$korval_rank" -e "$table" -x "$data/1afo.xml" -f "$work/models.txt" --seed 777 -z -n 20 \
    --sort "$sort" -o "$one_run" 2>"$work/one-run-$sort.log" || [ $? -eq 3 ]
  [ "$(grep -vc "^#" "$one_run")" -eq 12 ] || { echo "one run: not 11 rows"; exit 1; }

  if diff <(without_seconds "$one_run") <(without_seconds "$out/rows.tsv"); then
    echo "sort $sort: the merged rows of 3 shards equal one run ($(grep -vc '^#' "$one_run") lines)"
  else
    echo "sort $sort: the merged rows differ from one run"; status=1
  fi
done
exit $status
