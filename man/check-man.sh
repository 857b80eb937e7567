#!/bin/sh
# check-man.sh PREFIX KEYTAB: every program installed under PREFIX/bin and PREFIX/sbin has a manual
# page under PREFIX/share/man, the job command file and the two configuration files have theirs,
# each renders without a warning, and the job command file page names every keyword. A program's
# page holds no message number (an error printed instead of the help), its NAME line says what the
# program does, and its SYNOPSIS begins with its name. No page names itself in SEE ALSO, and the
# KEYWORDS of the two configuration files' pages are words their installed samples set.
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
# The page source of a program: what NAME and SYNOPSIS say there.
check_text() { # NAME
    src=$(man -M "$mandir" -w "$1" 2>/dev/null) || return
    case "$src" in *.gz) text=$(gzip -dc "$src") ;; *) text=$(cat "$src") ;; esac
    if printf '%s\n' "$text" | grep -q '\(2512\|2544\)-[0-9]'; then
        echo "the page of $1 holds a message number:"
        printf '%s\n' "$text" | grep '\(2512\|2544\)-[0-9]' | head -3
        bad=1
    fi
    purpose=$(printf '%s\n' "$text" | sed -n '/^\.SH NAME/{n;p;q}' | sed -n "s/^$1 \\\\- //p")
    words=$(printf '%s\n' "$purpose" | wc -w)
    case "$purpose" in
    "" | "a Zelvane command" | "a Zelvane program" | "a Zelvane daemon")
        echo "the NAME line of $1 does not say what it does: $purpose"
        bad=1
        ;;
    *) [ "$words" -ge 2 ] || { echo "the NAME line of $1 does not say what it does: $purpose"; bad=1; } ;;
    esac
    synopsis=$(printf '%s\n' "$text" | sed -n '/^\.SH SYNOPSIS/,/^\.SH/p' | grep -v '^\.' | head -1)
    case "$synopsis" in
    "$1" | "$1 "*) ;;
    *)
        echo "the SYNOPSIS of $1 does not begin with its name: $synopsis"
        bad=1
        ;;
    esac
}
# The source of a page as man finds it.
source_of() { # NAME [SECTION]
    src=$(man -M "$mandir" -w ${2:+"$2"} "$1" 2>/dev/null) || return 1
    case "$src" in *.gz) gzip -dc "$src" ;; *) cat "$src" ;; esac
}
check_see_also() { # NAME [SECTION]
    if source_of "$@" | sed -n '/^\.SH SEE ALSO/,/^\.SH [^S]/p' | grep -q "^\.BR* $1 *("; then
        echo "the page of $1 names itself in SEE ALSO"
        bad=1
    fi
}
# Every KEYWORDS entry of a configuration file's page is a word its sample sets ("KEY = ...",
# commented out or not): a comment of the sample is no keyword.
check_keywords() { # NAME
    sample=$prefix/share/zelvane/$1.sample
    [ -f "$sample" ] || return 0
    for kw in $(source_of "$1" 5 | sed -n '/^\.SH KEYWORDS/,/^\.SH [^K]/p' | sed -n '/^\.TP/{n;s/^\.B //p}'); do
        grep -qE "^[[:space:]]*(#[[:space:]]*)?$kw[[:space:]]*=" "$sample" || {
            echo "$1(5) lists $kw among its keywords, which its sample does not set"
            bad=1
        }
    done
}
for p in "$prefix"/bin/* "$prefix"/sbin/*; do
    [ -x "$p" ] || continue
    check "$(basename "$p")"
    check_text "$(basename "$p")"
    check_see_also "$(basename "$p")"
done
for p in zelvane_jcf Zelva_config Zelva_admin; do
    check "$p" 5
    check_see_also "$p" 5
done
for p in Zelva_config Zelva_admin; do check_keywords "$p"; done
jcf=$(MANWIDTH=200 man -M "$mandir" -P cat 5 zelvane_jcf 2>/dev/null)
for kw in $(sed -n 's/^ *{[^,]*, *"\([^"]*\)", *KW_[A-Z_0-9]*},.*/\1/p' "$keytab"); do
    printf '%s\n' "$jcf" | grep -q "^ *$kw\( \|\$\)" || { echo "zelvane_jcf(5) does not describe $kw"; bad=1; }
done
printf '%s\n' "$jcf" | grep -q "not described here yet" && { echo "zelvane_jcf(5) has keywords without a description"; bad=1; }
rm -f "$err"
[ $bad -eq 0 ] && echo "every page is there"
exit $bad
