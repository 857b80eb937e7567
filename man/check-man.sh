#!/bin/sh
# check-man.sh PREFIX KEYTAB: every program installed under PREFIX/bin and PREFIX/sbin has a manual
# page under PREFIX/share/man, the job command file and the two configuration files have theirs,
# each renders without a warning, and the job command file page names every keyword.
set -u
prefix=$1 keytab=$2
if ! command -v man >/dev/null 2>&1; then
    echo "man is not installed: nothing to check"
    exit 0
fi
mandir=$prefix/share/man
bad=0
err=$(mktemp)
check() { # PAGE [SECTION]
    out=$(MANWIDTH=80 man --warnings -M "$mandir" -P cat ${2:+"$2"} "$1" 2>"$err") || {
        echo "no page for $1: $(cat "$err")"
        bad=1
        return
    }
    if [ -s "$err" ]; then
        echo "warnings for $1:"
        cat "$err"
        bad=1
    fi
    [ -n "$out" ] || { echo "the page of $1 is empty"; bad=1; }
}
for p in "$prefix"/bin/* "$prefix"/sbin/*; do
    [ -x "$p" ] || continue
    check "$(basename "$p")"
done
for p in zelvane_jcf Zelva_config Zelva_admin; do check "$p" 5; done
jcf=$(MANWIDTH=200 man -M "$mandir" -P cat 5 zelvane_jcf 2>/dev/null)
for kw in $(sed -n 's/^ *{[^,]*, *"\([^"]*\)", *KW_[A-Z_0-9]*},.*/\1/p' "$keytab"); do
    printf '%s\n' "$jcf" | grep -q "^ *$kw\( \|\$\)" || { echo "zelvane_jcf(5) does not describe $kw"; bad=1; }
done
printf '%s\n' "$jcf" | grep -q "not described here yet" && { echo "zelvane_jcf(5) has keywords without a description"; bad=1; }
rm -f "$err"
[ $bad -eq 0 ] && echo "every page is there"
exit $bad
