#!/usr/bin/env bash
# Configures and builds into build/ (or $ORV_BUILD_DIR) with all cores.
# Arguments go to CMake's configure step; $ORV_TARGETS limits what is built.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ORV_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${ORV_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
targets=()
for t in ${ORV_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
