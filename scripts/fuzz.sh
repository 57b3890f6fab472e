#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for the given
# number of seconds (default 60) on a scratch copy of its seed corpus, so the
# committed seeds never change. Exits non-zero on any finding; the input that
# caused it is kept under build-fuzz/findings/ and printed in hex.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/setup.sh

build=build-fuzz
cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUORLINGS_FUZZ=ON -DQUORLINGS_TESTS=OFF -DQUORLINGS_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_tap fuzz_machine fuzz_records fuzz_partial fuzz_inspect \
    fuzz_fastpath fuzz_audio

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"

status=0
summary=()
# name, seed corpus, largest input
for target in "tap corpus_tap 70000" "machine corpus_machine 65600" \
    "records corpus_records 4096" "partial corpus_partial 4096" "inspect corpus_inspect 4096" \
    "fastpath corpus_fastpath 65600" "audio corpus_audio 70000"; do
    read -r name corpus max_len <<<"$target"
    rm -f "$findings/$name-"*
    mkdir -p "$work/$name"
    cp tests/fuzz/"$corpus"/* "$work/$name"/
    log="$work/$name.log"
    echo "fuzz_$name: ${seconds}s"
    set +e
    "$build/tests/fuzz/fuzz_$name" "$work/$name" -max_total_time="$seconds" -max_len="$max_len" \
        -timeout=20 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
        >"$log" 2>&1
    rc=$?
    set -e
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    [ -n "$runs" ] || runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)"
    summary+=("fuzz_$name: ${runs:-?} executions, exit $rc")
    if [ "$rc" -ne 0 ]; then
        status=1
        tail -n 60 "$log"
        for artifact in "$findings/$name-"*; do
            [ -f "$artifact" ] || continue
            echo "reproducer $artifact:"
            od -An -tx1 -v "$artifact" | head -n 40 || true
        done
    fi
done

printf '%s\n' "${summary[@]}"
exit "$status"
