#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for the given
# number of seconds (default 60), side by side, on a scratch copy of its seed corpus, so the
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

# name, seed corpus, largest input
targets=("tap corpus_tap 70000" "machine corpus_machine 65600"
    "records corpus_records 4096" "partial corpus_partial 4096" "inspect corpus_inspect 4096"
    "fastpath corpus_fastpath 65600" "audio corpus_audio 70000")

# One target's run; its exit status is left in $work/NAME.rc.
run_target() {
    local name="$1" corpus="$2" max_len="$3" rc
    rm -f "$findings/$name-"*
    mkdir -p "$work/$name"
    cp tests/fuzz/"$corpus"/* "$work/$name"/
    set +e
    "$build/tests/fuzz/fuzz_$name" "$work/$name" -max_total_time="$seconds" -max_len="$max_len" \
        -timeout=20 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
        >"$work/$name.log" 2>&1
    rc=$?
    set -e
    echo "$rc" >"$work/$name.rc"
}

# The targets run side by side, as many at once as there are cores, so the
# whole campaign takes about the given time rather than that time per target.
jobs_max="$(nproc)"
echo "fuzzing ${#targets[@]} targets for ${seconds}s each, up to $jobs_max at once"
for target in "${targets[@]}"; do
    read -r name corpus max_len <<<"$target"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
    run_target "$name" "$corpus" "$max_len" &
done
wait

status=0
summary=()
for target in "${targets[@]}"; do
    read -r name _ _ <<<"$target"
    log="$work/$name.log"
    rc="$(cat "$work/$name.rc" 2>/dev/null || echo 1)"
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
