#!/bin/sh
# Makes the 1st, 2nd, ... allocation of a translation fail until one run
# completes: each failing run must write exactly "Out of memory!" on standard
# output, nothing on standard error, and exit with status 1.
#   alloc-failure.sh TAVO_ALLOC_STRESS PROGRAM.awk
tavo=$1 program=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
n=1
while :; do
    TAVO_FAIL_ALLOC=$n "$tavo" "$program" >"$work/out" 2>"$work/err"
    status=$?
    if [ $status -eq 0 ] && ! grep -q '^Out of memory!$' "$work/out"; then
        break  # fewer than n allocations: the translation completed
    fi
    if [ $status -ne 1 ] || [ "$(cat "$work/out")" != "Out of memory!" ] || [ -s "$work/err" ]; then
        echo "allocation $n: status $status"
        cat "$work/out" "$work/err"
        exit 1
    fi
    n=$((n + 1))
done
[ $n -gt 10 ] || { echo "only $n allocations were exercised"; exit 1; }
