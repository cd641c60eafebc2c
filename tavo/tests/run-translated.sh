#!/bin/sh
# Translates an awk program and runs the script under quon, comparing what
# it prints and its exit status with what the awk program gives.
#   run-translated.sh TAVO QUON DIR NAME
# NAME.awk is the program; it reads NAME.data, or records.data when there
# is none; NAME.result holds the expected output and a last line
# "exit <status>".
tavo=$1 quon=$2 dir=$3 name=$4
cd "$dir" || exit 2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

data=records.data
[ -f "./$name.data" ] && data="./$name.data"
if ! "$tavo" "./$name.awk" >"$work/script.qn" 2>"$work/tavo.err"; then
    echo "--- $name: translation failed"
    cat "$work/tavo.err"
    exit 1
fi
"$quon" "$work/script.qn" "$data" >"$work/out" 2>&1
echo "exit $?" >>"$work/out"
if ! cmp -s "./$name.result" "$work/out"; then
    echo "--- $name: the script's output differs (expected, actual)"
    diff -u "./$name.result" "$work/out" | sed 1,2d
    exit 1
fi
