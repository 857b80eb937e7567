#!/bin/sh
# Writes one manual page from the one source it is taken from, so that the page cannot drift from
# what the program says:
#   gen-man.sh command NAME PROGRAM OUT     section 1, from the program's -H text
#   gen-man.sh daemon NAME TEXTFILE OUT     section 8, from the daemon's description
#   gen-man.sh program NAME TEXTFILE OUT    section 1, from the description of a program without -H
#   gen-man.sh config NAME SAMPLE OUT       section 5, from a sample file's comments
#   gen-man.sh jcf KEYTAB HELPFILE OUT      section 5, the job command file keywords
set -eu

# Text for roff: backslashes doubled, a leading dot or quote kept from being a request.
quote() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

head_lines() { # NAME SECTION TITLE
    printf '.TH %s %s "" "Zelvane" "Zelvane"\n' "$(echo "$1" | tr '[:lower:]' '[:upper:]')" "$2"
    printf '.SH NAME\n%s \\- %s\n' "$1" "$3"
}

kind=$1
shift
case "$kind" in
command)
    name=$1 prog=$2 out=$3
    purposes=$(dirname "$0")/purposes.txt
    purpose=$(awk -F '\t' -v k="$name" '$1 == k { print $2; exit }' "$purposes")
    [ -n "$purpose" ] || { echo "gen-man.sh: $name has no line in $purposes" >&2; exit 1; }
    # The commands answer -H without a configuration; an empty catalog path keeps the built-in texts.
    text=$(env -i PATH=/usr/bin:/bin LANG=C "$prog" -H 2>&1) || true
    [ -n "$text" ] || { echo "gen-man.sh: $prog -H printed nothing" >&2; exit 1; }
    {
        head_lines "$name" 1 "$purpose"
        printf '.SH SYNOPSIS\n.nf\n'
        # The usage line without its "name: Usage:" head, and with the name where the text has none.
        printf '%s\n' "$text" | sed -n '1p' | sed -e 's/^[^:]*: Usage: //' -e 's/^Usage: //' |
            sed -e "/^$name\\( \\|\$\\)/!s/^/$name /" | quote
        printf '.fi\n.SH DESCRIPTION\n.nf\n'
        printf '%s\n' "$text" | sed '1d' | quote
        printf '.fi\n.SH EXIT STATUS\n0 when the command did what it was asked, also when it found nothing to\n'
        printf 'report; 1 (or another non-zero status) after an error it reports.\n'
        printf '.SH ENVIRONMENT\n.TP\n.B ZELVA_CONFIG\nthe configuration file (default /etc/zelvane/Zelva_config).\n'
        printf '.TP\n.B ZELVA_HOSTNAME\nthe name of this machine in the configuration.\n'
        printf '.SH SEE ALSO\n.BR Zelva_config (5),\n.BR zelvane_jcf (5)\n'
    } >"$out.tmp"
    ;;
daemon | program)
    name=$1 src=$2 out=$3
    section=8
    [ "$kind" = program ] && section=1
    {
        head_lines "$name" "$section" "$(sed -n '1p' "$src")"
        printf '.SH SYNOPSIS\n.nf\n'
        sed -n '2p' "$src" | quote
        printf '.fi\n.SH DESCRIPTION\n'
        sed '1,2d' "$src" | quote | sed 's/^$/.PP/'
        printf '.SH FILES\n.TP\n.B Zelva_config\nnamed by ZELVA_CONFIG; see\n.BR Zelva_config (5).\n'
        printf '.SH SEE ALSO\n'
        [ "$name" = Zelva_master ] || printf '.BR Zelva_master (8),\n'
        printf '.BR Zelva_config (5),\n.BR Zelva_admin (5)\n'
    } >"$out.tmp"
    ;;
config)
    name=$1 sample=$2 out=$3
    {
        head_lines "$name" 5 "the $name file of a Zelvane cluster"
        printf '.SH DESCRIPTION\nThis page is made from the comments of the installed sample\n.IR %s.sample ;\n' "$name"
        printf 'the syntax of the file is given at its top. A keyword the programs do not read, a\n'
        printf 'value of the wrong kind and a stanza key its type does not have are reported with\n'
        printf 'the file and line when the file is read; the default stays in force.\n'
        printf '.SH "THE SAMPLE"\n.nf\n'
        quote <"$sample"
        printf '.fi\n'
        # "# KEYWORD: what it is (kind)" and the next "# KEYWORD = default" line. A comment of
        # that form whose word the sample never sets (a title, a commented stanza header) is no
        # keyword.
        keys=$(awk '
                NR == FNR {
                    if (match($0, /^[ \t]*(#[ \t]*)?[A-Za-z_0-9]+[ \t]*=/)) {
                        k = substr($0, 1, RLENGTH - 1); sub(/^[ \t]*(#[ \t]*)?/, "", k); sub(/[ \t]*$/, "", k)
                        set[k] = 1
                    }
                    next
                }
                /^# [A-Za-z_0-9]+: / && !(substr($2, 1, length($2) - 1) in set) { if (key != "") print_key(); next }
                /^# [A-Za-z_0-9]+: / {
                    if (key != "") print_key()
                    key = $2; sub(":$", "", key); text = substr($0, length($2) + 4); dflt = "(none)"; next
                }
                key != "" && /^#   / { text = text " " substr($0, 5); next }
                key != "" && index($0, "# " key " =") == 1 { dflt = substr($0, length(key) + 6); if (dflt == "") dflt = "(empty)"; print_key(); next }
                { if (key != "") print_key() }
                function print_key() { printf ".TP\n.B %s\n%s\n.br\nDefault: %s\n", key, text, dflt; key = "" }
                END { if (key != "") print_key() }
            ' "$sample" "$sample" | sed -e 's/\\/\\e/g' -e "s/^\\([']\\)/\\\\\\&\\1/")
        [ -z "$keys" ] || printf '.SH KEYWORDS\n%s\n' "$keys"
        printf '.SH SEE ALSO\n.BR Zelva_master (8),\n.BR zelvane_jcf (5)\n'
    } >"$out.tmp"
    ;;
jcf)
    keytab=$1 help=$2 out=$3
    {
        head_lines zelvane_jcf 5 "the job command file of Zelvane"
        printf '.SH DESCRIPTION\nA job command file is a shell script whose lines that begin with\n.B "# @"\n'
        printf 'are keywords: \\fB# @ keyword = value\\fR. Each\n.B "# @ queue"\n'
        printf 'line makes one job step of the keywords since the previous one; a keyword not given takes\n'
        printf 'its default. \\fB$(name)\\fR in a value is a job command file variable (for example\n'
        printf '\\fB$(jobid)\\fR, \\fB$(stepid)\\fR, \\fB$(hostname)\\fR, the submitting machine), replaced\n'
        printf 'when the job is submitted. Submit the file with\n.BR zvsubmit (1).\n'
        printf '.SH KEYWORDS\n'
        # Every keyword of the parser's table, in its order, with its values and default.
        sed -n 's/^ *{[^,]*, *"\([^"]*\)", *KW_[A-Z_0-9]*},.*/\1/p' "$keytab" | while read -r kw; do
            line=$(awk -F '\t' -v k="$kw" '$1 == k { print; exit }' "$help")
            printf '.TP\n.B %s\n' "$kw"
            if [ -n "$line" ]; then
                printf '%s\n' "$line" | quote | awk -F '\t' '{ printf "%s\n.br\nValues: %s\n.br\nDefault: %s\n", $2, $3, $4 }'
            else
                printf 'Read by the parser; not described here yet.\n'
            fi
        done
        printf '.SH SEE ALSO\n.BR zvsubmit (1),\n.BR Zelva_admin (5)\n'
    } >"$out.tmp"
    ;;
*)
    echo "gen-man.sh: unknown kind $kind" >&2
    exit 2
    ;;
esac
mv "$out.tmp" "$out"
