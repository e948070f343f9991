#!/usr/bin/env bash
# Builds everything and runs every test. BUILD_DIR and extra CMake arguments (e.g. -DZOLVEX_SANITIZE=...)
# may be given through the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZOLVEX_CMAKE_ARGS:-}
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
