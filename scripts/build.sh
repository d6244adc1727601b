#!/usr/bin/env bash
# Configures and builds into build/ (or $ORV_BUILD_DIR) with all cores.
# Arguments go to CMake's configure step; $ORV_TARGETS limits what is built.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ORV_BUILD_DIR:-build}
launcher=()
if command -v ccache >/dev/null 2>&1 && [ "${ORV_NO_CCACHE:-0}" != 1 ]; then
  # One compiler cache for every build of every clone on this machine: paths
  # under the clone are hashed relative to it, so a fresh clone in another
  # folder (as CI makes) reuses what an earlier clone compiled.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${ORV_BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${ORV_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
