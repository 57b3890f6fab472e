#!/usr/bin/env bash
# Builds everything (Release) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
# A build directory left by run.sh has tests and benchmarks off; turn them on.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORLINGS_TESTS=ON -DQUORLINGS_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
