#!/bin/sh
# Builds the sample cassette: assembles the boot file, the loading-screen
# program and the game with 64tass, then masters the clean images into
# OUTDIR and a worn copy into OUTDIR/worn.
#
#   sample/build.sh OUTDIR MASTER_BINARY
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 OUTDIR MASTER_BINARY" >&2
    exit 1
fi
out=$1
master=$2
here=$(cd "$(dirname "$0")" && pwd)
assembler=${TASS:-64tass}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for program in boot main game; do
    "$assembler" --nostart -i -q -I "$here" -o "$work/$program.bin" \
        -L "$work/$program.lst" "$here/$program.asm"
done

mkdir -p "$out" "$out/worn"
"$master" "$work" "$out"
"$master" --worn 1 "$work" "$out/worn"
