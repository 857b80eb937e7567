#!/bin/sh
# install-tree.sh <build dir> <prefix> [cmake]: the tests' installed tree. Installs the build (and
# the programs only the tests run, component "tests") into a fresh <prefix> that the test users
# can enter, then gathers every program of it in <prefix>/testbin, the directory the tests take
# their programs from (ZV_BIN_DIR).
# install-tree.sh --remove <prefix>: removes it once the tests are done.
#
# <prefix> lies in a directory others may write to (/tmp): it is made anew with mkdir, which
# never follows a link, and used only when it is a real directory of the caller's own.
set -eu
owned_dir() { [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %u "$1")" = "$(id -u)" ]; }
if [ "$1" = "--remove" ]; then
    if owned_dir "$2"; then rm -rf -- "$2"; fi
    exit 0
fi
build="$1"
prefix="$2"
cmake="${3:-cmake}"
me="$(id -u)"

if [ -e "$prefix" ] || [ -L "$prefix" ]; then
    if ! owned_dir "$prefix"; then
        echo "install-tree: $prefix exists and is not a directory of uid $me; not used" >&2
        exit 1
    fi
    rm -rf -- "$prefix"
fi
if ! mkdir -m 0755 -- "$prefix"; then
    echo "install-tree: cannot make $prefix" >&2
    exit 1
fi
owned_dir "$prefix" || { echo "install-tree: $prefix was replaced while it was made" >&2; exit 1; }
chmod 0755 "$prefix"

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
"$cmake" --install "$build" --prefix "$prefix" --component tests >/dev/null

mkdir -m 0755 "$prefix/testbin"
for d in sbin bin libexec/zelvane/tests; do
    [ -d "$prefix/$d" ] || continue
    for f in "$prefix/$d"/*; do
        [ -f "$f" ] && [ -x "$f" ] && ln -s "$f" "$prefix/testbin/$(basename "$f")"
    done
done
# Everything a test user runs or reads must be reachable: the tree is 0755 below the prefix.
chmod -R go+rX,go-w "$prefix"
echo "install-tree: installed into $prefix"
