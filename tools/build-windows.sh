#!/usr/bin/env bash
# Cross-builds the Windows programs (zolvex-cli.exe, haltzen.exe; 64-bit, static, no DLLs beside them)
# with mingw-w64 and packs them with the language files and documents into a zip and an NSIS installer:
#   dist/zolvex-<version>-windows-x64.zip, dist/zolvex-<version>-windows-x64-setup.exe
# Installs the Debian packages it needs (as root). The wizard needs a Qt 6 for Windows, which Debian
# does not ship; see the README for building it on Windows.
#
# Environment: WINDOWS_BUILD_DIR (default build-windows), ZOLVEX_WINDOWS_TESTS=ON to build the test
# programs as well (run under Wine by tools/test-windows.sh), JOBS (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

# wine gives the wine, wineboot and wineserver commands; wine64 the 64-bit Wine they run.
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nsis zip wine wine64 googletest python3 unzip)
bash tools/deps.sh "${packages[@]}"

build="${WINDOWS_BUILD_DIR:-build-windows}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZOLVEX_BUILD_GUI=OFF -DZOLVEX_BUILD_TESTS="${ZOLVEX_WINDOWS_TESTS:-OFF}"
cmake --build "$build" -j "$jobs"

version=$(sed -n 's/^project(zolvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="zolvex-$version-windows-x64"
stage="$build/package/$name"
rm -rf "$build/package"
cmake --install "$build" --prefix "$stage" --strip >/dev/null
cp README.md "$stage/README.md"
for program in zolvex-cli.exe haltzen.exe; do
  [ -f "$stage/$program" ] || { echo "build-windows: $program was not built" >&2; exit 1; }
done

mkdir -p dist
rm -f "dist/$name.zip" "dist/$name-setup.exe"
# Fixed times and sorted names: the same tree gives the same zip.
find "$stage" -exec touch -h -d '2000-01-01 00:00:00' {} +
(cd "$build/package" && find "$name" | LC_ALL=C sort | zip -X -q -@ "$OLDPWD/dist/$name.zip")
makensis -V2 -DVERSION="$version" -DSTAGE="$(realpath "$stage")" -DOUTFILE="$(realpath dist)/$name-setup.exe" \
  tools/windows/zolvex.nsi
echo "build-windows: dist/$name.zip and dist/$name-setup.exe"
