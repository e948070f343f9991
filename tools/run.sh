#!/usr/bin/env bash
# Builds everything and starts the wizard (arguments are passed on, e.g. an archive to open).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
exec ./build/bin/zolvex "$@"
