#!/usr/bin/env bash
# The README's promise on the standard fresh machine, checked: a bare Debian 12 root
# (debootstrap --variant=minbase) with only the packages a new user starts from, the commit
# cloned into it, and a README set-up command run there verbatim. With --deb, the Debian
# package is installed into another fresh root (apt-get brings its dependencies) and all
# three programs are run there.
#
#   tools/fresh-root-check.sh [--command 1|2] [--deb FILE] [--keep] [--work DIR]
#
#   --command N  run README set-up command N (default 1; 2 builds and runs every test and
#                installs about 1,100 packages; 0 runs none, for --deb alone)
#   --deb FILE   also install the package FILE into a fresh root and run the programs
#   --work DIR   where the roots are made (default: a new folder under /var/tmp); the base
#                root is kept there as a tarball and reused by later runs
#   --keep       leave the roots in place
#
# Needs root, debootstrap and Debian's mirror. Prints what it runs; exits non-zero when the
# command or a program fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

command_number=1
deb=""
keep=0
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --command) command_number=$2; shift 2 ;;
    --deb) deb=$(realpath "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    --work) work=$2; shift 2 ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fresh-root-check: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$command_number" in 0 | 1 | 2) ;; *) echo "fresh-root-check: --command takes 0, 1 or 2" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-check: needs root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "fresh-root-check: needs debootstrap (tools/setup-deps.sh --ci)" >&2; exit 2; }

# The standard fresh machine: these packages on a minimal Debian 12.
fresh_packages=(g++ cmake ninja-build libgtest-dev libbenchmark-dev git ca-certificates)
mirror=${KORVAL_DEBIAN_MIRROR:-http://deb.debian.org/debian}

[ -n "$work" ] || work=$(mktemp -d /var/tmp/korval-fresh-root.XXXXXX)
mkdir -p "$work"
work=$(realpath "$work")
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  if [ "$keep" = 0 ]; then rm -rf "$work/command-root" "$work/package-root"; fi
}
trap cleanup EXIT

say() { echo "fresh-root-check: $*"; }

# The minimal Debian 12 root, made once and kept as a tarball.
base="$work/bookworm-minbase.tar"
if [ ! -f "$base" ]; then
  say "debootstrap --variant=minbase bookworm ($mirror)"
  rm -rf "$work/base"
  debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
  tar -C "$work/base" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$work/base"
fi

# A fresh root from the tarball, with /proc, name resolution and the packages given.
fresh_root() {
  local root=$1
  shift
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$base"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")
  in_root "$root" "apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $* >/dev/null"
}
in_root() {
  chroot "$1" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 /bin/bash -c "$2"
}

check_command() {
# README set-up command N: the line after the Nth comment line of the set-up block.
readme_command=$(awk -v n="$command_number" '
  /^## Set-up/ { in_setup = 1 }
  in_setup && /^```sh/ { in_block = 1; next }
  in_block && /^```/ { exit }
  in_block && /^# / { seen++; next }
  in_block && seen == n && NF { print; exit }' README.md)
[ -n "$readme_command" ] || { echo "fresh-root-check: no set-up command $command_number in README.md" >&2; exit 1; }

root="$work/command-root"
say "fresh root with ${fresh_packages[*]}"
fresh_root "$root" "${fresh_packages[@]}"
commit=$(git -C "$repo" rev-parse HEAD)
git clone -q --no-hardlinks "$repo" "$root/root/korval"
git -C "$root/root/korval" checkout -q "$commit"
say "README command $command_number at $commit: $readme_command"
set +e
in_root "$root" "cd /root/korval && $readme_command" >"$work/command.out" 2>"$work/command.err"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  tail -30 "$work/command.out" "$work/command.err" >&2
  echo "fresh-root-check: README command $command_number failed with status $status" >&2
  exit 1
fi
if [ "$command_number" = 1 ]; then
  grep -q '^E = -365.0123$' "$work/command.out" ||
    { cat "$work/command.out" >&2; echo "fresh-root-check: command 1 did not print E = -365.0123" >&2; exit 1; }
fi
say "README command $command_number passed ($(grep -c . "$work/command.out") lines of output)"
}
[ "$command_number" = 0 ] || check_command

if [ -n "$deb" ]; then
  root="$work/package-root"
  say "fresh root for the package $(basename "$deb")"
  fresh_root "$root"
  cp "$deb" "$root/root/"
  cp examples/1a0s.pdb examples/1a0s.xml "$root/root/"
  in_root "$root" "cd /root && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$(basename "$deb") >/dev/null"
  in_root "$root" '
    set -e
    cd /root
    E_korval=$(KORVAL -i 1a0s.pdb -x 1a0s.xml -e /usr/share/korval/membrane-ca.intp | sed -n "s/^E = //p")
    korval-rank -x 1a0s.xml -s 1 -o rows.tsv 1a0s.pdb
    E_rank=$(awk -F"\t" "NR == 2 {print \$5}" rows.tsv)
    [ -n "$E_rank" ] && [ "$E_rank" = "$E_korval" ] || { echo "E differs: $E_rank $E_korval" >&2; exit 1; }
    korval-derive --version
    korval-derive --check-default
    echo "KORVAL and korval-rank E = $E_rank; korval-derive checked the installed table"'
  say "package installed and run in a fresh root"
fi
