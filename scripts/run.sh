#!/usr/bin/env bash
# Builds both tools and extracts the bundled sample cassette into ./out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --run
# Tests and benchmarks stay out of this build: their libraries come with the
# test command.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORLINGS_TESTS=OFF -DQUORLINGS_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target quorlings-extract quorlings-inspect
mkdir -p out
build/quorlings-extract sample/side_a.tap sample/side_b.tap out
cat >&2 <<'NOTE'

The tools are build/quorlings-extract and build/quorlings-inspect. Next:
    build/quorlings-inspect summary out
    build/quorlings-inspect export out exported
    build/quorlings-inspect screen out screen.png
NOTE
