#!/bin/sh
# check-man-cases.sh CHECK_MAN: check-man.sh over a small installed tree of its own, whole and with
# one fault at a time; each fault fails the check with its own line.
set -u
check_man=$1
command -v man >/dev/null 2>&1 || { echo "man is not installed: nothing to check"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

page() { # FILE NAME SECTION PURPOSE SEE_ALSO [EXTRA]
    mkdir -p "$(dirname "$1")"
    {
        printf '.TH %s %s\n.SH NAME\n%s \\- %s\n.SH SYNOPSIS\n%s\n.SH DESCRIPTION\nA page.\n' "$2" "$3" "$2" "$4" "$2"
        [ -n "${6:-}" ] && printf '%s\n' "$6"
        printf '.SH SEE ALSO\n%s\n' "$5"
    } >"$1"
}

# A tree with one daemon, the three section 5 pages and the configuration sample.
tree() { # DIR
    mkdir -p "$1/bin" "$1/sbin" "$1/share/zelvane"
    printf '#!/bin/sh\n' >"$1/sbin/Zelva_fake"
    chmod 755 "$1/sbin/Zelva_fake"
    m=$1/share/man
    page "$m/man8/Zelva_fake.8" Zelva_fake 8 "does a fake thing" '.BR Zelva_config (5)'
    page "$m/man5/zelvane_jcf.5" zelvane_jcf 5 "the job command file" '.BR Zelva_fake (8)'
    page "$m/man5/Zelva_admin.5" Zelva_admin 5 "the administration file" '.BR Zelva_fake (8)'
    page "$m/man5/Zelva_config.5" Zelva_config 5 "the configuration file" '.BR Zelva_fake (8)' \
        "$(printf '.SH KEYWORDS\n.TP\n.B FOO\na keyword\n.br\nDefault: 1')"
    printf '# Zelva_config: the sample.\n# FOO: a keyword\n# FOO = 1\n' >"$1/share/zelvane/Zelva_config.sample"
    : >"$1/keytab"
}

run() { # NAME EXPECTED_STATUS EXPECTED_LINE (empty: none)
    out=$(sh "$check_man" "$dir" "$dir/keytab" 2>&1)
    status=$?
    if [ "$status" -ne "$2" ]; then
        echo "$1: status $status, not $2:"
        printf '%s\n' "$out"
        failed=1
    elif [ -n "$3" ] && ! printf '%s\n' "$out" | grep -qF "$3"; then
        echo "$1: no line \"$3\" in:"
        printf '%s\n' "$out"
        failed=1
    else
        echo "$1: as expected"
    fi
}

dir=$work/whole
tree "$dir"
run whole 0 "every page is there"

dir=$work/comment_as_keyword
tree "$dir"
page "$dir/share/man/man5/Zelva_config.5" Zelva_config 5 "the configuration file" '.BR Zelva_fake (8)' \
    "$(printf '.SH KEYWORDS\n.TP\n.B Zelva_config\nthe sample.\n.TP\n.B FOO\na keyword')"
run comment_as_keyword 1 "Zelva_config(5) lists Zelva_config among its keywords, which its sample does not set"

dir=$work/see_also_itself
tree "$dir"
page "$dir/share/man/man8/Zelva_fake.8" Zelva_fake 8 "does a fake thing" \
    "$(printf '.BR Zelva_fake (8),\n.BR Zelva_config (5)')"
run see_also_itself 1 "the page of Zelva_fake names itself in SEE ALSO"

exit $failed
