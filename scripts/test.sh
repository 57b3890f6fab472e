#!/usr/bin/env bash
# Builds everything (Release), the web page, the Windows programs and the
# Debian package, and runs every test, the web page's in a browser included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
# A build directory left by run.sh has tests and benchmarks off; turn them on.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORLINGS_TESTS=ON -DQUORLINGS_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
# The Windows programs, which a test runs under wine beside the Linux build.
bash scripts/build-windows.sh build/windows
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The web page: built with emscripten into build-web/, then opened in
# headless Chromium against the command-line tools just built.
bash scripts/build-web.sh build-web
bash tests/web/run.sh build-web build

# The Debian package (with the web page just built): built, checked by
# lintian, installed, run, removed.
bash scripts/test-package.sh build
