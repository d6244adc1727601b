#!/usr/bin/env bash
# Makes the portable bundle dist/Orvane/ from a finished build ($ORV_BUILD_DIR,
# default build/): the program, its page, its models, the icon and VERSION.
# Copied to a USB stick and started from there, the program offers to install
# itself into the user's home with a menu entry.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ORV_BUILD_DIR:-build}
OUT=${ORV_DIST_DIR:-dist}/Orvane
[ -x "$BUILD_DIR/orvane" ] || { echo "package: $BUILD_DIR/orvane is missing; build first" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $BUILD_DIR/CMakeCache.txt" >&2; exit 1; }

tmp="$OUT.part"
rm -rf "$tmp"
mkdir -p "$tmp"
install -m 0755 "$BUILD_DIR/orvane" "$tmp/orvane"
cp -a "$BUILD_DIR/web" "$tmp/web"
if [ -d "$BUILD_DIR/models" ]; then cp -a "$BUILD_DIR/models" "$tmp/models"; else mkdir "$tmp/models"; fi
install -m 0644 app/icons/org.orvane.Orvane.png "$tmp/orvane.png"
printf '%s\n' "$version" > "$tmp/VERSION"
rm -rf "$OUT"
mv "$tmp" "$OUT"
echo "package: $OUT ($version)"
