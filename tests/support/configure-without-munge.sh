#!/bin/sh
# configure-without-munge.sh <source> <scratch build dir> <cmake>: a configure that cannot find the
# credential library stops, naming the package to install. The library is named where none is
# (a NOTFOUND value would only make the configure search again, and find it on this machine).
src="$1"
scratch="$2"
cmake="$3"
rm -rf -- "$scratch"
out="$("$cmake" -S "$src" -B "$scratch" -DMUNGE_LIBRARY=/nonexistent/libmunge.so 2>&1)"
rc=$?
rm -rf -- "$scratch"
if [ "$rc" -eq 0 ]; then
    echo "the configure went on without the credential library:" >&2
    echo "$out" | tail -n 20 >&2
    exit 1
fi
if ! echo "$out" | grep -q "libmunge-dev"; then
    echo "the configure failed without naming libmunge-dev:" >&2
    echo "$out" | tail -n 20 >&2
    exit 1
fi
echo "the configure stopped and named libmunge-dev"
