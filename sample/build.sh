#!/bin/sh
# Builds the sample cassettes: assembles the boot file, the loading-screen
# program and the game with 64tass, then masters the clean images into
# OUTDIR and a worn copy into OUTDIR/worn; the game assembled with its
# interrupt-driven side-B loader gives the images in OUTDIR/irq, with its
# busy side-B loader those in OUTDIR/busy.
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

mkdir -p "$work/irq"
"$assembler" --nostart -i -q -I "$here" -D irq_loader=1 -o "$work/irq/game.bin" \
    -L "$work/irq/game.lst" "$here/game.asm"
cp "$work/boot.bin" "$work/main.bin" "$work/irq/"

mkdir -p "$work/busy"
"$assembler" --nostart -i -q -I "$here" -D busy_loader=1 -o "$work/busy/game.bin" \
    -L "$work/busy/game.lst" "$here/game.asm"
cp "$work/boot.bin" "$work/main.bin" "$work/busy/"

mkdir -p "$out" "$out/worn" "$out/irq" "$out/busy"
"$master" "$work" "$out"
"$master" --worn 1 "$work" "$out/worn"
"$master" --interrupt "$work/irq" "$out/irq"
"$master" --busy "$work/busy" "$out/busy"
