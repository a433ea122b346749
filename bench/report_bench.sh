#!/bin/sh
# korval-rank's report at scale: writes COUNT small models (C-alpha copies of 1AFO, each with
# its coordinates moved by a few hundredths of an angstrom), runs korval-rank --report on them,
# and records the page's size and korval-rank's peak memory; then opens the page in headless
# Chromium (report_bench.mjs) for the time to first paint, to sort and to filter.
#
#   bench/report_bench.sh KORVAL_RANK TABLE CHROMIUM [COUNT...]     (default counts: 1000 100000)
#
# ROUNDS (default 3) sets how many times each page is opened.
#
# Not part of ctest: 100,000 models take a few minutes and about 1 GB of disk in a temporary folder.
set -eu
korval_rank=$1 table=$2 chromium=$3
shift 3
[ $# -gt 0 ] || set -- 1000 100000
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korval-report-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
for count in "$@"; do
  mkdir -p "$work/m$count"
  # Model k: 1AFO's C-alpha atoms, each coordinate moved by a small amount that depends on k.
  awk -v count="$count" -v out="$work/m$count" '
    /^ATOM/ && substr($0, 13, 4) == " CA " { atoms[n++] = $0 }
    /^ENDMDL/ { exit }
    END {
      for (k = 1; k <= count; ++k) {
        file = sprintf("%s/model%06d.pdb", out, k)
        for (i = 0; i < n; ++i) {
          line = atoms[i]
          dx = ((k * 7 + i * 3) % 11 - 5) * 0.01 * (1 + k % 13)
          dy = ((k * 5 + i * 7) % 13 - 6) * 0.01 * (1 + k % 7)
          dz = ((k * 3 + i * 5) % 7 - 3) * 0.01 * (1 + k % 5)
          printf "%s%8.3f%8.3f%8.3f%s\n", substr(line, 1, 30), substr(line, 31, 8) + dx,
                 substr(line, 39, 8) + dy, substr(line, 47, 8) + dz, substr(line, 55) > file
        }
        print "END" > file
        close(file)
      }
    }' "$source/tests/data/rank/1afo.pdb"
  find "$work/m$count" -name '*.pdb' | sort >"$work/list$count"
  /usr/bin/time -v "$korval_rank" -e "$table" -x "$source/tests/data/rank/1afo.xml" -z -n 10 -s 1 --no-progress \
    -f "$work/list$count" -o "$work/rows$count.tsv" --report "$work/report$count.html" \
    2>"$work/time$count.txt" || { cat "$work/time$count.txt"; exit 1; }
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time$count.txt")
  kbytes=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time$count.txt")
  bytes=$(wc -c <"$work/report$count.html")
  echo "models $count: korval-rank $seconds (wall), peak memory $((kbytes / 1024)) MB; report $((bytes / 1024)) KB"
  # Each opening in a fresh browser; the figures vary with the machine's load.
  for round in $(seq "${ROUNDS:-3}"); do
    node "$source/bench/report_bench.mjs" "$chromium" "$work/report$count.html"
  done
  rm -rf "$work/m$count"
done
