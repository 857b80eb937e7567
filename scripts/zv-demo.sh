#!/usr/bin/env bash
# ./zv demo: a one-machine Zelvane cluster in a private directory, run as an administrator and a
# user would run it. Starts a credential daemon, the master and through it the negotiator, the job
# queue daemon and the execute-node daemon; shows the machine, the sample job command files, each
# submission, the queue as it changes, the jobs' output, the mail and the accounting summary; stops
# everything. Exits 0 only when every expected outcome was seen; otherwise it names what was not.
# Called by ./zv after the build, as root, with the build directory as $1: the demo installs it
# into a directory of its own (which the demo's user can enter wherever the clone lies) and
# configures the cluster from the installed samples, as an administrator would.
set -uo pipefail

build="$1"
bound="${ZV_DEMO_BOUND:-90}"   # seconds any one wait may take

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
# The demo's phases (install, cluster up, each sample, stop) get a heading with the time since
# ./zv demo began (ZV_DEMO_ELAPSED seconds before this script, from ./zv) and the time the
# previous phase took.
demo_started=$((SECONDS - ${ZV_DEMO_ELAPSED:-0}))
phase_name=""
phase_start=$SECONDS
elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
phase_done() {
    [ -n "$phase_name" ] && printf '\033[1mzv: %s done in %s\033[0m\n' "$phase_name" "$(elapsed $((SECONDS - phase_start)))"
    phase_name=""
}
phase() {
    phase_done
    phase_name="$1"
    phase_start=$SECONDS
    printf '\n\033[1m==== zv demo: %s (at %s)\033[0m\n' "$1" "$(elapsed $((SECONDS - demo_started)))"
}
declare -a outcome_name outcome_seen
expect() { outcome_name+=("$1"); outcome_seen+=(0); }
seen() {
    local i
    for i in "${!outcome_name[@]}"; do [ "${outcome_name[$i]}" = "$1" ] && outcome_seen[$i]=1; done
}

expect "the master started the negotiator, job queue daemon and execute-node daemon"
expect "zvstatus lists the machine"
expect "every sample job was submitted"
expect "zvq listed the submitted jobs"
expect "every job ran and its output names its owner"
expect "the owner got mail about the jobs"
expect "zvsummary reports the finished jobs"
expect "the master started detached and its command exited 0"
expect "SIGTERM to the master stopped everything"

dir="$(mktemp -d "${TMPDIR:-/tmp}/zv-demo.XXXXXX")"
chmod 755 "$dir"
prefix="$dir/install"
bin="$prefix/bin"
sbin="$prefix/sbin"
share="$prefix/share/zelvane"
user="zvd$$"
master_pid=""
munged_pid=""

cleanup() {
    [ -n "$master_pid" ] && kill -0 "$master_pid" 2>/dev/null && kill -TERM "$master_pid" 2>/dev/null && sleep 1
    pkill_tree
    [ -n "$munged_pid" ] && kill "$munged_pid" 2>/dev/null
    id "$user" >/dev/null 2>&1 && userdel "$user" >/dev/null 2>&1
    [ -z "${ZV_DEMO_KEEP:-}" ] && rm -rf "$dir"
}
# Whatever the cluster left running: processes started with the demo's configuration.
pkill_tree() {
    local p
    for p in /proc/[0-9]*; do
        if grep -qs "ZELVA_CONFIG=$dir/Zelva_config" "$p/environ" 2>/dev/null; then
            kill -KILL "${p#/proc/}" 2>/dev/null
        fi
    done
}
trap cleanup EXIT

# A machine of its own on a loopback address, and ports on it the demo's daemons use. The block is
# claimed as the tests claim theirs (an flock on its file in the machine's lock directory, held by
# descriptor 9 until the demo ends), so that a demo and test runs beside it never share an address.
lockdir="${ZV_TEST_LOCK_DIR:-/tmp/zelvane-test-blocks}"
claim_block() {  # claim_block <block>: true when the block's lock is now held
    local f="$lockdir/$1.lock"
    [ -L "$f" ] && return 1
    { exec 9>>"$f"; } 2>/dev/null || return 1
    chmod 666 "$f" 2>/dev/null
    flock -n 9 || { exec 9>&-; return 1; }
    { echo $$ >"$f"; } 2>/dev/null || true
}
if [ -n "${ZV_DEMO_BLOCK:-}" ]; then
    block="$ZV_DEMO_BLOCK"
else
    [ -d "$lockdir" ] || { mkdir -m 1777 "$lockdir" 2>/dev/null && chmod 1777 "$lockdir"; }
    if [ -L "$lockdir" ] || [ ! -d "$lockdir" ] || [ "$(stat -c %a "$lockdir")" != 1777 ] ||
        { owner="$(stat -c %u "$lockdir")" && [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; }; then
        echo "zv demo: the test lock directory $lockdir is not this machine's (a link, another owner or not mode 1777); remove it" >&2
        exit 1
    fi
    block=""
    first=$((RANDOM % 250))
    for ((k = 0; k < 250; k++)); do
        candidate="127.90.$(((first + k) % 250))"
        if claim_block "$candidate"; then block="$candidate"; break; fi
    done
    [ -n "$block" ] || { echo "zv demo: every block of 127.90 is held by a test run; set ZV_DEMO_BLOCK" >&2; exit 1; }
fi
echo "zv demo: machine block $block.0/24"
addr="$block.1"
host="demo1"
base="${ZV_DEMO_PORT_BASE:-$((20000 + RANDOM % 30000))}"

# A TCP listener on addr:port, read from /proc (nothing connects to the daemons).
listening() {
    local a p hex
    IFS=. read -r a1 a2 a3 a4 <<<"$1"
    hex="$(printf '%02X%02X%02X%02X:%04X' "$a4" "$a3" "$a2" "$a1" "$2")"
    awk -v want="$hex" 'NR > 1 && $2 == want && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}
wait_for() {  # wait_for <what> <command...>: polls the command for up to $bound seconds
    local what="$1" i
    shift
    for ((i = 0; i < bound * 10; i++)); do
        "$@" && return 0
        if [ -n "$master_pid" ] && ! kill -0 "$master_pid" 2>/dev/null; then
            echo "zv demo: the master ended while waiting for $what" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "zv demo: waited ${bound}s in vain for $what" >&2
    return 1
}
why_not() {  # the lines that say why the cluster did not do what was expected
    echo "---- master output:"
    tail -n 15 "$dir/master.out" 2>/dev/null
    local f
    for f in "$dir"/log/*; do
        [ -f "$f" ] || continue
        echo "---- last lines of $f:"
        grep -v "LOCK\|Got .* lock" "$f" | tail -n 8
    done
}

# Prints each expected outcome as seen or not; exits 1 unless all were seen.
report_outcomes() {
    phase_done
    say "Outcomes (after $(elapsed $((SECONDS - demo_started))))"
    local i missing=0
    for i in "${!outcome_name[@]}"; do
        if [ "${outcome_seen[$i]}" -eq 1 ]; then
            echo "  seen:     ${outcome_name[$i]}"
        else
            echo "  NOT SEEN: ${outcome_name[$i]}"
            missing=1
        fi
    done
    if [ "$missing" -ne 0 ]; then
        why_not
        echo "zv demo: not every expected outcome was seen" >&2
        exit 1
    fi
    echo "zv demo: every expected outcome was seen"
    exit 0
}

phase "install"
say "Installing into $prefix"
if ! cmake --install "$build" --prefix "$prefix" >"$dir/install.out" 2>&1; then
    echo "zv demo: the install failed:" >&2
    cat "$dir/install.out" >&2
    exit 1
fi
for d in "$sbin" "$bin" "$share"; do echo "$d: $(ls "$d" | tr '\n' ' ')"; done

phase "cluster up"
say "A private credential daemon"
mkdir -p "$dir/munge" && chmod 711 "$dir/munge"  # the users' commands reach its socket; the key stays root's
head -c 1024 /dev/urandom >"$dir/munge/key" && chmod 400 "$dir/munge/key"
/usr/sbin/munged --force --socket="$dir/munge/socket" --key-file="$dir/munge/key" \
    --pid-file="$dir/munge/pid" --log-file="$dir/munge/log" --seed-file="$dir/munge/seed" 9>&- || {
    echo "zv demo: munged did not start:" >&2
    cat "$dir/munge/log" >&2
    exit 1
}
munged_pid="$(cat "$dir/munge/pid")"
echo "munged runs (pid $munged_pid) on $dir/munge/socket"

say "The demo's user"
useradd -M -s /bin/sh -d "$dir/home" -c "zelvane-demo $$" "$user" 9>&- || { echo "zv demo: useradd failed" >&2; exit 1; }
mkdir -p "$dir/home" && chown "$user:" "$dir/home"
echo "made $user (uid $(id -u "$user")); the jobs run as this user"

say "The configuration: $dir/Zelva_config"
mkdir -p "$dir/mail" "$dir/log" "$dir/spool" "$dir/execute" "$dir/release" "$dir/comm"
chmod 1777 "$dir/comm"
chmod 755 "$dir/execute"
cat >"$dir/mailer" <<EOF
#!/bin/sh
f="$dir/mail/m.\$\$.\$(date +%s%N)"
cat > "\$f.tmp" && mv "\$f.tmp" "\$f"
EOF
chmod 755 "$dir/mailer"
echo "$addr $host" >"$dir/hosts"
# The installed samples, as the README says, with what this demo machine needs after them (a
# later line wins).
cp "$share/Zelva_config.sample" "$dir/Zelva_config"
sed "s/^node1: type = machine/$host: type = machine/" "$share/Zelva_admin.sample" >"$dir/Zelva_admin"
cat >>"$dir/Zelva_config" <<EOF

# ---- the demo: one machine, $host on $addr, central manager, job queue and execute node at once
RELEASEDIR = $prefix
HOSTS_FILE = $dir/hosts
ZELVA_ADMIN = root
ZELVA_USER = root
MUNGE_SOCKET = $dir/munge/socket
MAIL_PROGRAM = $dir/mailer
START_DAEMONS = true
SCHEDD_RUNS_HERE = true
STARTD_RUNS_HERE = true
KBDD_RUNS_HERE = false
MAX_STARTERS = 2
COMM = $dir/comm
LOG = $dir/log
SPOOL = $dir/spool
EXECUTE = $dir/execute
NEGOTIATOR_INTERVAL = 2
NEGOTIATOR_CYCLE_DELAY = 1
POLLING_FREQUENCY = 1
POLLS_PER_UPDATE = 2
SCHEDD_INTERVAL = 5
JOB_LIMIT_POLICY = 2
JOB_ACCT_Q_POLICY = 2
MASTER_STREAM_PORT = $((base + 0))
MASTER_DGRAM_PORT = $((base + 1))
NEGOTIATOR_STREAM_PORT = $((base + 2))
COLLECTOR_STREAM_PORT = $((base + 3))
SCHEDD_STREAM_PORT = $((base + 4))
SCHEDD_STATUS_PORT = $((base + 5))
STARTD_STREAM_PORT = $((base + 6))
STARTD_DGRAM_PORT = $((base + 7))
EOF
grep -v '^#' "$dir/Zelva_config" | grep -v '^$'
echo "---- $dir/Zelva_admin, the machine's stanza:"
grep -A3 "^$host: type = machine" "$dir/Zelva_admin"
# No ZV_SHARE_DIR: the installed programs find the catalog in their own tree.
export ZELVA_CONFIG="$dir/Zelva_config" ZELVA_HOSTNAME="$host"

# A command as the demo's user, with the cluster's environment.
as_user() {
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$dir/home" ZELVA_CONFIG="$ZELVA_CONFIG" \
        ZELVA_HOSTNAME="$host" bash -c 'cd "$HOME" && exec "$@"' demo "$@"
}
command_ok() {  # the command was built
    [ -x "$bin/$1" ] && return 0
    echo "zv demo: $1 is not built yet"
    return 1
}

say "Starting the master: $sbin/Zelva_master"
# The command returns once the master has detached; the master is then found by its configuration.
if ! "$sbin/Zelva_master" >"$dir/master.out" 2>&1 9>&-; then
    echo "zv demo: the master did not start:" >&2
    cat "$dir/master.out" >&2
    report_outcomes
fi
cat "$dir/master.out"
for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "Zelva_master" ] || continue
    grep -qs "ZELVA_CONFIG=$dir/Zelva_config" "$p/environ" && master_pid="${p#/proc/}"
done
[ -n "$master_pid" ] || { echo "zv demo: no master runs after its start" >&2; report_outcomes; }
echo "the command exited 0; the master runs detached (pid $master_pid)"
seen "the master started detached and its command exited 0"
up() {
    local d
    for d in Zelva_negotiator Zelva_schedd Zelva_startd; do
        grep -qs "$d started, pid = " "$dir/log/MasterLog" || return 1
    done
    for p in 0 2 3 4 6; do listening "$addr" $((base + p)) || return 1; done
}
if wait_for "the daemons to listen" up; then
    seen "the master started the negotiator, job queue daemon and execute-node daemon"
    grep "started, pid = " "$dir/log/MasterLog" | sed 's/^/    /'
else
    # Nothing else can be shown: say why the cluster did not come up, and stop.
    echo "zv demo: the cluster did not come up; the lines that say why:" >&2
    grep -h "not started\|cannot\|Cannot\|already running\|not specified\|aborting\|in use" \
        "$dir/master.out" "$dir"/log/* 2>/dev/null | grep -v "LOCK" | tail -n 5 >&2
    report_outcomes
fi

show_status() { as_user "$bin/zvstatus" >"$dir/status.out" 2>&1 && grep -q "^$host " "$dir/status.out"; }
if command_ok zvstatus; then
    say "zvstatus"
    if wait_for "zvstatus to list $host" show_status; then
        seen "zvstatus lists the machine"
    fi
    cat "$dir/status.out"
fi

say "The sample job command files"
cp "$share/hello.cmd" "$share/count.cmd" "$dir/home/"
chown "$user:" "$dir/home/"*.cmd
chmod 755 "$dir/home/"*.cmd
for f in "$dir/home/"*.cmd; do
    echo "---- $(basename "$f")"
    cat "$f"
done

jobs_submitted=0
if command_ok zvsubmit; then
    for f in hello.cmd count.cmd; do
        phase "sample $f"
        say "zvsubmit $f (as $user)"
        if as_user "$bin/zvsubmit" "$f"; then jobs_submitted=$((jobs_submitted + 1)); fi
    done
    [ "$jobs_submitted" -eq 2 ] && seen "every sample job was submitted"
fi

if command_ok zvq; then
    phase "the samples' jobs run"
    say "zvq, as the queue changes"
    last=""
    queue_seen=0
    for ((i = 0; i < bound * 2; i++)); do
        rc=0
        now="$(as_user "$bin/zvq" 2>&1)" || rc=$?
        if [ "$now" != "$last" ]; then
            echo "$now"
            echo
            last="$now"
        fi
        # grep reads a here-string, not a pipe: under pipefail an echo that grep -q left early
        # would make a match read as none.
        grep -q "$host\.[0-9]" <<<"$now" && queue_seen=1
        # Done once the queue answered with no job of the user left and both outputs are there
        # (a zvq that got no answer says nothing about the queue).
        if [ "$rc" -eq 0 ] && ! grep -q "$user" <<<"$now" && ls "$dir/home/"hello.out "$dir/home/"count.out >/dev/null 2>&1; then
            break
        fi
        sleep 0.5
    done
    [ "$queue_seen" -eq 1 ] && seen "zvq listed the submitted jobs"
fi

say "The jobs' output"
ran=0
for f in "$dir/home/"hello.out "$dir/home/"count.out; do
    [ -f "$f" ] || continue
    echo "---- $(basename "$f")"
    cat "$f"
    grep -q "$user" "$f" && ran=$((ran + 1))
done
if [ "$ran" -eq 2 ]; then seen "every job ran and its output names its owner"; else echo "(not every job's output is there)"; fi

say "The mail received"
mails=0
for m in "$dir/mail/"m.*; do
    [ -f "$m" ] || continue
    case "$m" in *.tmp) continue ;; esac
    echo "---- $(basename "$m")"
    cat "$m"
    grep -q "$user" "$m" && mails=$((mails + 1))
done
[ "$mails" -ge 1 ] && seen "the owner got mail about the jobs"
[ "$mails" -ge 1 ] || echo "(no mail)"

if command_ok zvsummary; then
    # The history is the administrator's: zvsummary runs as root.
    say "zvsummary $dir/spool/history (as root)"
    if "$bin/zvsummary" "$dir/spool/history" >"$dir/summary.out" 2>&1 && grep -q "$user" "$dir/summary.out"; then
        seen "zvsummary reports the finished jobs"
    fi
    cat "$dir/summary.out"
fi

phase "stop"
say "Stopping: SIGTERM to the master"
# The master detached at its start: it is no child of this script, so its end is watched in /proc.
cluster_left() {
    local p n=0
    for p in /proc/[0-9]*; do
        grep -qs "ZELVA_CONFIG=$dir/Zelva_config" "$p/environ" && n=$((n + 1))
    done
    echo "$n"
}
if [ -n "$master_pid" ] && kill -TERM "$master_pid" 2>/dev/null; then
    stopping="$master_pid"
    master_pid=""
    gone() { ! kill -0 "$stopping" 2>/dev/null && [ "$(cluster_left)" -eq 0 ]; }
    wait_for "the master and its daemons to end" gone
    left="$(cluster_left)"
    if [ "$left" -eq 0 ]; then
        echo "the master and every daemon ended"
        seen "SIGTERM to the master stopped everything"
    else
        echo "$left process(es) of the cluster are still there"
    fi
fi

report_outcomes
