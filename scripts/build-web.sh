#!/usr/bin/env bash
# Builds the web page quorlings.html (the extractor as WebAssembly, one
# self-contained file) into BUILD_DIR, by default build-web/:
#   bash scripts/build-web.sh [BUILD_DIR]
# Installs Debian's emscripten when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-web}
bash scripts/setup.sh --web
# emscripten's own JavaScript tools need Debian's node modules, which a node
# that is not Debian's does not look in.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLINGS_WEB=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
echo "built $build_dir/quorlings.html"
