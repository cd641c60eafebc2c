#!/bin/sh
# Runs every benchmark (or those named) and prints wall time; with
# CALLGRIND=1 prints instruction counts instead (repeatable on a busy box).
# Usage: tools/bench/run.sh [build/release/src/quon] [name ...]
here=$(dirname "$0")
quon=${QUON:-$here/../../build/release/src/quon}
[ $# -gt 0 ] && names="$*" || names=$(cd "$here" && ls *.qn | sed 's/\.qn$//')
for n in $names; do
    if [ -n "$CALLGRIND" ]; then
        out=$(mktemp)
        valgrind --tool=callgrind --callgrind-out-file="$out.cg" "$quon" "$here/$n.qn" >/dev/null 2>"$out"
        printf '%-10s %s\n' "$n" "$(sed -n 's/.*Collected : //p' "$out")"
        rm -f "$out" "$out.cg"
    else
        /usr/bin/time -f "$n %es %MKB" "$quon" "$here/$n.qn" >/dev/null
    fi
done
