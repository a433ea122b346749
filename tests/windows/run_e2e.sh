#!/usr/bin/env bash
# The end-to-end suite (tests/e2e/*.cases) against the Windows executable, under Wine.
#
#   tests/windows/run_e2e.sh [NATIVE_BUILD_DIR [WINDOWS_BUILD_DIR]]    (defaults: build, build-win)
#
# Cross-compiles winKORVAL.exe with MinGW-w64 into WINDOWS_BUILD_DIR, builds the harness and
# the test tables in the native build, and runs every case there through ctest, the program
# started by wine. Its standard output and error are in text mode, so the harness requires
# CR LF for every line feed and compares with LF; {exe} is the path as Windows reports it.
# Needs the Debian packages g++-mingw-w64-x86-64-posix and wine (with wine64). When Wine is
# there but cannot start at all, the suite is skipped with a message and the script succeeds.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
native=$(realpath -m "${1:-build}")
win=$(realpath -m "${2:-build-win}")

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "tests/windows/run_e2e.sh: the cross compiler x86_64-w64-mingw32-g++-posix is missing" \
       "(Debian package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

# The Windows executable.
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
cmake --build "$win" --target KORVAL -j 2
exe="$win/winKORVAL.exe"

# The harness and the tables, from the native build.
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$native" -G Ninja
fi
cmake --build "$native" --target korval_e2e test_tables -j 2

# A Wine of its own, headless and quiet: nothing of Wine's may reach the captured outputs.
export WINEPREFIX="$win/wineprefix"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
if ! command -v wine >/dev/null; then
  echo "SKIPPED: the Windows end-to-end suite: wine is not installed"
  exit 0
fi
wineboot -i </dev/null >/dev/null 2>&1 || true
if [ "$(wine cmd.exe /c echo wine-started </dev/null 2>/dev/null | tr -d '\r')" != "wine-started" ]; then
  echo "SKIPPED: the Windows end-to-end suite: wine cannot start programs on this machine"
  exit 0
fi

export KORVAL_E2E_BINARY="$exe"
export KORVAL_E2E_WRAPPER=wine
export KORVAL_E2E_PLATFORM=windows
export KORVAL_E2E_CRLF=1
KORVAL_E2E_EXE=$(winepath -w "$exe" </dev/null 2>/dev/null)
export KORVAL_E2E_EXE
echo "Windows end-to-end suite: $KORVAL_E2E_EXE under $(wine --version 2>/dev/null)"
status=0
ctest --test-dir "$native" -R '^Cases/EndToEnd\.' -j 2 --output-on-failure || status=$?
wineserver -w || true
exit "$status"
