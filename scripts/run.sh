#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)"
exec ./build/ui/quelvara "$@"
