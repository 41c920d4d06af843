#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer) and runs every test, as many at once as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"
