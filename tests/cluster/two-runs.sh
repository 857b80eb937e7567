#!/bin/sh
# Two runs of the same cluster tests at once on this host, as two developers or two CI jobs make
# them: both must pass, and no loopback block may be claimed by both (each run logs its blocks).
# two-runs.sh <test program> <gtest filter>
set -u
prog="$1"
filter="$2"
dir="$(mktemp -d "${TMPDIR:-/tmp}/zv-two-runs.XXXXXX")" || exit 1
trap 'rm -rf "$dir"' EXIT
for run in a b; do
    ZV_TEST_BLOCK_LOG="$dir/blocks.$run" ZV_TEST_USER_PREFIX="zv$run" \
        "$prog" --gtest_filter="$filter" >"$dir/out.$run" 2>&1 &
    eval "pid_$run=\$!"
done
wait "$pid_a"
rc_a=$?
wait "$pid_b"
rc_b=$?
failed=0
for run in a b; do
    eval "rc=\$rc_$run"
    if [ "$rc" -ne 0 ]; then
        echo "two-runs: run $run failed ($rc):"
        tail -n 80 "$dir/out.$run"
        failed=1
    elif grep -q "\[  SKIPPED \] .* ms)" "$dir/out.$run" && ! grep -q "\[       OK \]" "$dir/out.$run"; then
        echo "two-runs: run $run skipped every case:"
        grep -A1 ": Skipped" "$dir/out.$run" | head -n 4
        exit 0
    fi
done
for run in a b; do
    [ -s "$dir/blocks.$run" ] || { echo "two-runs: run $run logged no block"; failed=1; }
done
if [ "$failed" -eq 0 ]; then
    shared="$(cut -d' ' -f1 "$dir/blocks.a" | sort -u | comm -12 - "$(cut -d' ' -f1 "$dir/blocks.b" | sort -u >"$dir/b.sorted"; echo "$dir/b.sorted")")"
    if [ -n "$shared" ]; then
        echo "two-runs: blocks claimed by both runs: $shared"
        failed=1
    fi
    echo "two-runs: run a's blocks: $(cut -d' ' -f1 "$dir/blocks.a" | tr '\n' ' ')"
    echo "two-runs: run b's blocks: $(cut -d' ' -f1 "$dir/blocks.b" | tr '\n' ' ')"
fi
exit "$failed"
