#!/usr/bin/env bash
# Builds the tool and extracts the bundled sample cassette into ./out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target quorlings-extract
mkdir -p out
exec build/quorlings-extract sample/side_a.tap sample/side_b.tap out
