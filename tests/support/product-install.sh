#!/bin/sh
# product-install.sh BUILD CMAKE NINJA CHECKMAN KEYTAB: what a plain install holds is what the
# target product builds. Every page the install puts in place is made by product's build (so a
# build of product alone installs whole), the install into an empty prefix succeeds, and every
# program installed there has its page (check-man.sh).
set -eu
build=$1 cmake=$2 ninja=$3 checkman=$4 keytab=$5
if [ -f "$build/build.ninja" ]; then
    pages=$("$ninja" -C "$build" -t commands manpages | grep -c 'gen-man\.sh' || true)
    inproduct=$("$ninja" -C "$build" -t commands product | grep -c 'gen-man\.sh' || true)
    if [ "$pages" -eq 0 ] || [ "$inproduct" -ne "$pages" ]; then
        echo "product makes $inproduct of the $pages manual pages the install holds"
        exit 1
    fi
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zv-product-XXXXXX")
trap 'rm -rf -- "$prefix"' EXIT
out=$("$cmake" --install "$build" --prefix "$prefix" 2>&1) || {
    printf '%s\n' "$out"
    echo "the install into an empty prefix failed"
    exit 1
}
if printf '%s\n' "$out" | grep -q 'Not installed:'; then
    printf '%s\n' "$out" | grep 'Not installed:'
    exit 1
fi
sh "$checkman" "$prefix" "$keytab"
