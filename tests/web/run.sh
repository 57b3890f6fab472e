#!/usr/bin/env bash
# The web page's browser test: installs the pinned driver (npm ci) beside
# the page and runs the table of cases in tests/web/page_test.mjs.
#   bash tests/web/run.sh PAGE_BUILD_DIR TOOLS_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
page_dir=$(cd "$1" && pwd)
tools_dir=$(cd "$2" && pwd)
driver="$page_dir/page-test"
mkdir -p "$driver"
cp "$here/package.json" "$here/package-lock.json" "$here/page_test.mjs" "$driver/"
(cd "$driver" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
node "$driver/page_test.mjs" "$page_dir/quorlings.html" "$tools_dir" "$here/../../sample" "$page_dir/page-test-output"
