#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUADMIRA_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
exec ./build/cli/quadmira-cli --help
