#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/orvane ]; then
  exec build/orvane "$@"
else
  exec build/orv-dispatch "$@"
fi
