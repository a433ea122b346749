#!/usr/bin/env bash
# Release build: the Windows executable winKORVAL.exe (cross-compiled with MinGW-w64) and the
# Linux executable KORVAL, stripped, side by side with their SHA-256 sums.
#
#   tools/release.sh [OUT_DIR]        (default: build-release/dist)
#
# Writes OUT_DIR/winKORVAL.exe, OUT_DIR/KORVAL and OUT_DIR/SHA256SUMS (check with
# `sha256sum -c SHA256SUMS` in OUT_DIR). Needs cmake, ninja-build, g++ and
# g++-mingw-w64-x86-64-posix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-build-release/dist}")
linux_build="$root/build-release/linux"
windows_build="$root/build-release/windows"

# Stripped as they are linked (-s): stripping afterwards would stamp the Windows executable
# with the time of day, and the same sources would no longer give the same sums.
cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAL_TESTS=OFF \
      -DCMAKE_EXE_LINKER_FLAGS=-s
cmake --build "$linux_build" --target KORVAL -j 2
cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_EXE_LINKER_FLAGS=-s
cmake --build "$windows_build" --target KORVAL -j 2

mkdir -p "$out"
cp "$linux_build/KORVAL" "$out/KORVAL"
cp "$windows_build/winKORVAL.exe" "$out/winKORVAL.exe"

# The Windows executable is the whole installation: it may need no DLL beyond Windows' own.
dlls=$(x86_64-w64-mingw32-objdump -p "$out/winKORVAL.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | advapi32.dll | user32.dll | shell32.dll) ;;
    *) echo "tools/release.sh: winKORVAL.exe needs $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done

(cd "$out" && sha256sum KORVAL winKORVAL.exe > SHA256SUMS)
echo "Release in $out (DLLs of winKORVAL.exe: $(echo $dlls)):"
cat "$out/SHA256SUMS"
