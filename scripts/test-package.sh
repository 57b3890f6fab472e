#!/usr/bin/env bash
# Builds the Debian package from a configured and built folder, checks it
# with lintian (no error allowed), installs it on this machine, runs both
# programs from /usr/bin and removes the package again:
#
#   scripts/test-package.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

(cd "$build" && cpack -G DEB >/dev/null 2>&1)
version="$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$build/quorlings-tools_${version}_amd64.deb"
echo "built $deb ($(stat -c %s "$deb") bytes)"
# Its warnings are shown: hardening-no-pie is expected (the programs are
# position-dependent on purpose, see CMakeLists.txt).
if ! lintian --fail-on error "$deb" >"$build/lintian.txt" 2>&1; then
    cat "$build/lintian.txt" >&2
    echo "lintian found errors in $deb" >&2
    exit 1
fi
grep -v "root privileges" "$build/lintian.txt" || true

if dpkg-query -W -f='${Status}' quorlings-tools 2>/dev/null | grep -q "ok installed"; then
    echo "quorlings-tools is installed on this machine already; not touching it" >&2
    exit 1
fi
$sudo dpkg -i "$deb" >/dev/null
status=0
for program in quorlings-extract quorlings-inspect; do
    got="$(/usr/bin/$program --version)" || status=1
    if [ "$got" != "$program $version" ]; then
        echo "/usr/bin/$program --version said '$got', not '$program $version'" >&2
        status=1
    fi
    [ -f "/usr/share/man/man1/$program.1.gz" ] || { echo "no man page for $program" >&2; status=1; }
done
$sudo dpkg -r quorlings-tools >/dev/null
for left in /usr/bin/quorlings-extract /usr/bin/quorlings-inspect /usr/share/doc/quorlings-tools; do
    [ ! -e "$left" ] || { echo "$left is still there after dpkg -r" >&2; status=1; }
done
if [ $status -eq 0 ]; then
    echo "the package installs, runs from /usr/bin and removes cleanly"
fi
exit $status
