#!/usr/bin/env bash
# The Windows programs under Wine: cross-builds them with their tests (tools/build-windows.sh), then in a
# throwaway Wine prefix runs the engine tests (platform, run, scan, rebuild), haltzen.exe against dummy
# programs named zolvex.exe, and the differential check: the Windows zolvex-cli.exe must write the same
# bytes as the Linux build's zolvex-cli for a set of damaged archives. Needs the Linux build first
# (LINUX_BUILD_DIR, default build, as tools/test.sh leaves it). JOBS: parallel builds and tests (default: the
# number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
linux="${LINUX_BUILD_DIR:-build}"
build="${WINDOWS_BUILD_DIR:-build-windows}"
[ -x "$linux/bin/zolvex-cli" ] || { echo "test-windows: build the Linux programs first (tools/test.sh)" >&2; exit 1; }

ZOLVEX_WINDOWS_TESTS=ON WINDOWS_BUILD_DIR="$build" bash tools/build-windows.sh

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No Mono or Gecko installers when the prefix is made: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# One server for every program of the run instead of one started (and left waiting) per test; it must
# come first, as it refuses to start beside a server that wineboot already left running.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init >/dev/null 2>&1

# Tests that cannot run under Wine, each with its reason (the rest of their files runs):
#   symbolic links: Wine cannot make them (the tests build dangling links as unopenable files).
links='RepairRunTest.CompletionCommandIsSentExactlyOnceAfterTheFailureMessage|SplitScan.UnreadablePartFailsWithMessage'
links+='|OutputName.FirstFreeNameSkipsFilesFoldersAndLinks|SaveRunTest.NamesTakenDuringTheSaveAreLeftAloneAndTheNextFreeNameIsTaken'
echo "test-windows: not run under Wine (symbolic links): ${links//|/, }"
# A test that fails is run once more: on a loaded machine a Wine process now and then ends at its start
# with no output at all (seen once: 0.01 s, not a line of the test's own), which is no fault of the test.
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600 --repeat until-pass:2 -E "$links"

python3 tests/windows/haltzen_wine.py "$build/bin/haltzen.exe" "$build/tests/windows/zolvex.exe" "$work/haltzen"
python3 tests/windows/differential.py "$linux/bin/zolvex-cli" "$build/bin/zolvex-cli.exe" "$work/differential"

# The installer: a silent install, the installed CLI lists an archive, a silent uninstall leaves nothing.
setup=$(ls dist/zolvex-*-windows-x64-setup.exe | head -n 1)
wine "$setup" /S '/D=C:\zolvex-installed'
installed="$WINEPREFIX/drive_c/zolvex-installed"
[ -f "$installed/zolvex-cli.exe" ] && [ -f "$installed/haltzen.exe" ] && [ -f "$installed/Lang/English.INI" ] \
  || { echo "test-windows: the installer did not lay out the program folder" >&2; exit 1; }
sample=$(ls "$work"/differential/case0/*.zip | head -n 1)
wine 'C:\zolvex-installed\zolvex-cli.exe' --list "Z:${sample//\//\\}" </dev/null >/dev/null
wine 'C:\zolvex-installed\uninstall.exe' /S
# The uninstaller finishes from a copy of itself in the temporary folder: wait for it.
for _ in $(seq 1 100); do [ -e "$installed" ] || break; sleep 0.1; done
[ ! -e "$installed" ] || { echo "test-windows: the uninstaller left $installed" >&2; exit 1; }
echo "test-windows: installer installs, the installed zolvex-cli.exe runs, the uninstaller removes it"
