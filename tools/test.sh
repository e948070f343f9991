#!/usr/bin/env bash
# Builds everything and runs every test. BUILD_DIR, extra CMake arguments (ZOLVEX_CMAKE_ARGS, e.g.
# -DZOLVEX_SANITIZE=address,undefined) and a ctest name filter (ZOLVEX_TEST_FILTER) may be given
# through the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build="${BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZOLVEX_CMAKE_ARGS:-}
cmake --build "$build"
filter=()
if [ -n "${ZOLVEX_TEST_FILTER:-}" ]; then
  filter=(-R "$ZOLVEX_TEST_FILTER")
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900 "${filter[@]}"
