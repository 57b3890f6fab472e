#!/usr/bin/env bash
# Builds everything (Release), the web page, the Windows programs and the
# Debian package, and runs every test, the web page's in a browser included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
# The Windows programs, which a test runs under wine beside the Linux build.
# Their libraries' builds spend most of their time in configure checks that
# use one core, so they run beside the native build rather than after it.
mkdir -p build
bash scripts/build-windows.sh build/windows >build/windows-build.log 2>&1 &
windows_build=$!
# A build directory left by run.sh has tests and benchmarks off; turn them on.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORLINGS_TESTS=ON -DQUORLINGS_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
if ! wait "$windows_build"; then
    tail -n 80 build/windows-build.log
    echo "the Windows build failed; its whole log is build/windows-build.log" >&2
    exit 1
fi
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The web page: built with emscripten into build-web/, then opened in
# headless Chromium against the command-line tools just built.
bash scripts/build-web.sh build-web
bash tests/web/run.sh build-web build

# The Debian package (with the web page just built): built, checked by
# lintian, installed, run, removed.
bash scripts/test-package.sh build
