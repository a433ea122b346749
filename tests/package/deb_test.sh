#!/usr/bin/env bash
# The Debian package: built by CPack from a build folder, installed with apt-get (which brings
# its dependencies), then used as a user would, from another folder: korval-rank without -e
# (the installed default potential), KORVAL on the example, the manual pages. Removed at the
# end. Needs root.
#
#   tests/package/deb_test.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath -m "${1:-build}")

rm -f "$build"/korval_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/korval_*.deb)
echo "deb_test: $deb"
dpkg-deb --contents "$deb" | awk '{print $6}'

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$deb" >/dev/null
trap 'apt-get remove -y -q korval >/dev/null' EXIT

work=$(mktemp -d)
cp "$root/examples/1a0s.pdb" "$root/examples/1a0s.xml" "$work"
cd "$work"
fail() { echo "deb_test: $*" >&2; exit 1; }

[ "$(command -v korval-rank)" = /usr/bin/korval-rank ] || fail "korval-rank is not in /usr/bin"
korval-rank --version | grep -qx 'korval-rank [0-9.]*' || fail "korval-rank --version"
korval-derive --version | grep -qx 'korval-derive [0-9.]*' || fail "korval-derive --version"
korval-rank -x 1a0s.xml -s 1 -o rows.tsv 1a0s.pdb
grep -q '"table": {"path": "/usr/share/korval/membrane-ca.intp"' rows.tsv.meta.json || fail "the installed potential was not used"
E_rank=$(awk -F'\t' 'NR == 2 {print $5}' rows.tsv)
E_korval=$(KORVAL -i 1a0s.pdb -x 1a0s.xml -e /usr/share/korval/membrane-ca.intp | sed -n 's/^E = //p')
[ -n "$E_rank" ] && [ "$E_rank" = "$E_korval" ] || fail "korval-rank gave E=$E_rank, KORVAL E=$E_korval"
for page in KORVAL korval-rank korval-derive; do
  man -w "$page" >/dev/null || fail "no manual page $page"
done
MANWIDTH=80 man korval-rank 2>/dev/null | grep -q 'score and rank many membrane protein models' ||
  fail "man korval-rank does not show the page"
cd /
rm -rf "$work"
echo "deb_test: installed, ran without -e (E = $E_rank), manual pages found"
