#!/bin/sh
# Runs one translation case and compares it with what is expected.
#   run-case.sh TAVO DIR NAME
# NAME.awk is the awk program (given as the last argument), or NAME.in is fed
# on standard input instead; NAME.args holds switches (shell words) put
# before it. Expected: NAME.out (standard output), NAME.err (standard
# error, empty when absent) and NAME.exit (status, 0 when absent).
# Prints a diff of every part that differs and fails.
tavo=$1 dir=$2 name=$3
cd "$dir" || exit 2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

args=""
[ -f "./$name.args" ] && args=$(cat "./$name.args")
eval "set -- $args"
if [ -f "./$name.in" ]; then
    input="./$name.in"
else
    input=/dev/null
    set -- "$@" "$name.awk"
fi
"$tavo" "$@" <"$input" >"$work/out" 2>"$work/err"
echo $? >"$work/exit"

expect() {
    if [ -f "./$name.$1" ]; then cat "./$name.$1"; else printf '%s' "$2"; fi
}
status=0
for part in out err exit; do
    default=""
    [ $part = exit ] && default="0
"
    expect $part "$default" >"$work/want.$part"
    if ! cmp -s "$work/want.$part" "$work/$part"; then
        echo "--- $name: $part differs (expected, actual)"
        diff -u "$work/want.$part" "$work/$part" | sed 1,2d
        status=1
    fi
done
exit $status
