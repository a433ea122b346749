#!/usr/bin/env bash
# Installs the Debian packages that KORVAL's build needs and that are missing: with apt-get when
# run as root, otherwise it prints the command to run and stops with status 1.
#
#   tools/setup-deps.sh [--tests] [--package] [--ci] [--list]
#
#   (none)    the programs: cmake, ninja, g++; gemmi, PEGTL and zlib for korval-rank, Eigen
#             for korval-derive
#   --tests   also everything the test suite and the benchmarks use, so that no test is skipped
#   --package also what `cpack -G DEB` needs to make the Debian package: file and dpkg-dev
#   --ci      also the Windows cross build, Wine, clang for the fuzzers, valgrind, npm, the
#             packaging tools and debootstrap (the fresh-machine checks)
#   --list    print the packages asked for, one a line, and install nothing
#
# KORVAL itself needs nothing but a C++20 compiler and CMake; the configure step says in one
# line what it leaves out when a package is missing.
set -euo pipefail

build=(cmake ninja-build g++ gemmi-dev tao-pegtl-dev zlib1g-dev libeigen3-dev liblbfgs-dev)
# The tests: GoogleTest, Google Benchmark, snakemake (workflow test), xmllint and Chromium
# (the report's checks), pandas and R (the TSV loads with their default calls), man (the
# manual pages), Node.js with npm (drives Chromium in the report test).
tests=(libgtest-dev libgmock-dev libbenchmark-dev snakemake libxml2-utils chromium python3-pandas r-base-core
       man-db nodejs npm)
# The Debian package made by CPack: `file` finds the programs, dpkg-shlibdeps lists their
# libraries.
package=(file dpkg-dev)
# CI's further checks: the Windows executable under Wine, the libFuzzer targets, memcheck,
# the Debian package, and the README's commands in a fresh Debian root (debootstrap).
ci=(g++-mingw-w64-x86-64-posix wine wine64 clang libclang-rt-14-dev valgrind gemmi "${package[@]}" debootstrap)

wanted=("${build[@]}")
list_only=0
for arg in "$@"; do
  case "$arg" in
    --tests) wanted+=("${tests[@]}") ;;
    --package) wanted+=("${package[@]}") ;;
    --ci) wanted+=("${tests[@]}" "${ci[@]}") ;;
    --list) list_only=1 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "tools/setup-deps.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done
# Each package once, in the order first asked.
declare -A seen=()
packages=()
for p in "${wanted[@]}"; do
  [ -n "${seen[$p]:-}" ] || packages+=("$p")
  seen[$p]=1
done
if [ "$list_only" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  # Node.js and npm count as present when their commands are, whatever package brought them
  # (NodeSource's nodejs carries its own npm and conflicts with Debian's).
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "tools/setup-deps.sh: these Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
