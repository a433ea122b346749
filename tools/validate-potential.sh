#!/usr/bin/env bash
# Validates the shipped potential data/membrane-ca.intp against the training set:
#   1. korval-derive rewrites it from the training set, byte for byte;
#   2. KORVAL itself accepts it (sentinel test) and scores every training structure with
#      no absent-key warning on standard error;
#   3. 5-fold cross-validation of every reference state (Z-scores and gapless threading),
#      then of ranking held-out natives among structural decoys (doc/potential.md).
#
#   tools/validate-potential.sh [BUILD_DIR] [TRAIN_DIR]
#
# BUILD_DIR defaults to build (korval-derive and KORVAL built there), TRAIN_DIR to
# ../shared/train (structures/<id>.pdb, annotations/<id>.xml).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
train=${2:-../shared/train}
table=data/membrane-ca.intp
derive_options=(--reference average --sigma 0.0001)   # the options the shipped table was made with

[ -x "$build/korval-derive" ] && [ -x "$build/KORVAL" ] || { echo "build $build first" >&2; exit 2; }
[ -d "$train/structures" ] || { echo "no training set at $train" >&2; exit 2; }

echo "== 1. the shipped table from the training set"
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
"$build/korval-derive" --structures "$train/structures" --annotations "$train/annotations" \
  "${derive_options[@]}" -o "$fresh"
if cmp -s "$fresh" "$table"; then
  echo "$table: identical to a fresh derivation"
else
  echo "$table differs from a fresh derivation" >&2
  exit 1
fi

echo "== 2. KORVAL with the shipped table on every training structure"
failures=0
count=0
for pdb in "$train"/structures/*.pdb; do
  id=$(basename "$pdb" .pdb)
  err=$("$build/KORVAL" -i "$pdb" -x "$train/annotations/$id.xml" -e "$table" 2>&1 >/dev/null) || {
    echo "$id: KORVAL failed" >&2; failures=$((failures + 1)); continue; }
  if [ -n "$err" ]; then
    echo "$id: $(printf '%s\n' "$err" | wc -l) lines on standard error" >&2
    failures=$((failures + 1))
  fi
  count=$((count + 1))
done
echo "$count structures scored, $failures with errors or warnings"
"$build/korval-derive" --structures "$train/structures" --annotations "$train/annotations" --check-table "$table"
[ "$failures" -eq 0 ] || exit 1

echo "== 3. cross-validation"
"$build/korval-derive" --structures "$train/structures" --annotations "$train/annotations" \
  "${derive_options[@]}" --cross-validate
