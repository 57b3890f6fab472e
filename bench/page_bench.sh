#!/usr/bin/env bash
# The web page's timing against the command line's (bench/page_bench.mjs),
# with the browser driver that the page's test installs:
#   bash bench/page_bench.sh [PAGE_BUILD_DIR [TOOLS_BUILD_DIR [N]]]
set -euo pipefail
cd "$(dirname "$0")/.."
page_dir=$(cd "${1:-build-web}" && pwd)
tools_dir=$(cd "${2:-build}" && pwd)
driver="$page_dir/page-test"
mkdir -p "$driver"
cp tests/web/package.json tests/web/package-lock.json "$driver/"
[ -d "$driver/node_modules/playwright-core" ] || (cd "$driver" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
cp bench/page_bench.mjs "$driver/"
node "$driver/page_bench.mjs" "$page_dir/quorlings.html" "$tools_dir" sample "${3:-5}"
