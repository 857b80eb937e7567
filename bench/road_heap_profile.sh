#!/bin/sh
# Where the heap of the negotiator and the job queue daemon goes per pending job: bench_road's
# arrival rows with heaptrack attached to both daemons at the measured stream's start, then per
# daemon the bytes in use by allocating function, per job, as the daemon holds them all: the daemons
# are killed once every job is listed (the master starts them again for the cancel), and what they
# had in use then is the held state's, not the arrivals' peak (buffers of the transactions in
# flight) nor the closing cancel's (its removal orders and statements).
# Usage: bench/road_heap_profile.sh <build dir> [jobs (2001)] [depth of the call chain (1)]
# As the hook: road_heap_profile.sh hook <phase> <pid>...
set -e
if [ "$1" = hook ]; then
    if [ "$2" = end ]; then
        shift 2
        [ -e "$ZV_HEAP_DIR/held" ] && exit 0
        touch "$ZV_HEAP_DIR/held"
        kill -9 "$@"
        # heaptrack writes its file once the daemon is gone.
        i=0
        while pgrep -f "heaptrack.*-p ($(echo "$@" | tr ' ' '|'))\$" >/dev/null; do
            i=$((i + 1))
            [ $i -lt 1200 ] || exit 1
            sleep 0.1
        done
        exit 0
    fi
    [ "$2" = start ] && [ ! -e "$ZV_HEAP_DIR/held" ] || exit 0
    shift 2
    n=0
    for p in "$@"; do
        n=$((n + 1))
        (cd "$ZV_HEAP_DIR" && heaptrack -p "$p" >"$ZV_HEAP_DIR/attach.$p.log" 2>&1 &)
    done
    # The stream starts once heaptrack is in both.
    i=0
    while [ "$(grep -l 'injection finished' "$ZV_HEAP_DIR"/attach.*.log 2>/dev/null | wc -l)" -lt "$n" ]; do
        i=$((i + 1))
        [ $i -lt 1200 ] || exit 1
        sleep 0.1
    done
    exit 0
fi
build=$(cd "$1" && pwd)
jobs=${2:-2001}
depth=${3:-1}
ZV_HEAP_DIR=$(mktemp -d /tmp/zv-heap.XXXXXX)
export ZV_HEAP_DIR
ZV_ROAD_HOOK="$(cd "$(dirname "$0")" && pwd)/$(basename "$0") hook" "$build/bin/bench_road" arrival 1000 "$jobs" 2>&1 |
    grep -v '^munged'
# The first run of each daemon is hold-and-defer's.
for d in negotiato schedd; do
    f=$(ls -tr "$ZV_HEAP_DIR"/heaptrack.Zelva_$d.*.zst | head -1)
    heaptrack_print -f "$f" --flamegraph-cost-type leaked -F "$ZV_HEAP_DIR/$d.stacks" -p 0 -a 0 -T 0 >/dev/null
    echo "Zelva_$d, hold-and-defer, holding the jobs:"
    python3 - "$ZV_HEAP_DIR/$d.stacks" "$jobs" "$depth" <<'PY'
import collections, re, sys
path, jobs, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# The allocating function: the innermost frame that is not the library's containers or malloc.
lib = re.compile(r"^(std::|operator new|malloc|calloc|realloc|__|Vector<|SimpleVector<|string::|Lazy)")
sites, total = collections.Counter(), 0
for line in open(path):
    stack, _, n = line.rstrip("\n").rpartition(" ")
    if int(n) <= 0:
        continue
    total += int(n)
    own = [f for f in stack.split(";") if f and not lib.match(f) and "std::" not in f.split(" (")[0][:40]]
    sites[" <- ".join(reversed(own[-depth:])) if own else "?"] += int(n)
print("  %8.1f B per job in all" % (total / jobs))
for k, v in sites.most_common(30):
    print("  %8.1f B  %s" % (v / jobs, k[:200]))
PY
done
echo "(heaptrack files in $ZV_HEAP_DIR)"
