#!/bin/sh
# A program of 3000 assignments needs more than the 50000 words of the tree
# store: the translation stops with the store's message, status 1 and no
# script.
tavo=$1
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
i=0
while [ $i -lt 3000 ]; do echo "x = $i"; i=$((i + 1)); done >"$work/big.awk"
"$tavo" "$work/big.awk" >"$work/out" 2>"$work/err"
status=$?
want="Recompile tavo with larger OPSMAX"
if [ $status -ne 1 ] || [ -s "$work/out" ] || [ "$(cat "$work/err")" != "$want" ]; then
    echo "expected status 1, no output and \"$want\"; got status $status"
    cat "$work/err"
    exit 1
fi
