#!/bin/sh
# no-users-left.sh <program> [arguments]: runs a test program with a test user prefix of this run's
# own and fails when a user of that prefix is left afterwards (as root; without root no users are
# made and it only runs the program).
set -u
prefix="zvl$$"
prefix="$(echo "$prefix" | cut -c1-12)"
ZV_TEST_USER_PREFIX="$prefix" "$@"
rc=$?
[ "$rc" -eq 0 ] || exit "$rc"
left="$(getent passwd | cut -d: -f1 | grep "^$prefix" || true)"
if [ -n "$left" ]; then
    echo "no-users-left: users left behind: $left"
    for u in $left; do userdel "$u" >/dev/null 2>&1; done
    exit 1
fi
echo "no-users-left: no user of prefix $prefix left"
