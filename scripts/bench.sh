#!/usr/bin/env bash
# Builds and runs every benchmark program (bench/<name>.cpp -> build/bench/<name>).
# Installs libvips-tools first: the imaging benchmark compares with the vips
# command on the same files. vips is a yardstick here, never a dependency of
# the product. Extra arguments go to every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! command -v vips >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends libvips-tools
fi
BUILD_DIR=${ORV_BUILD_DIR:-build}
ORV_BUILD_DIR=$BUILD_DIR bash scripts/build.sh
status=0
for b in "$BUILD_DIR"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
