#!/bin/sh
# The highest field number lists every field in one line without blanks:
# writing it must not cost the square of its length.
tavo=$1
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
echo '{ print $20000 }' >"$work/fields.awk"
"$tavo" "$work/fields.awk" >"$work/out" 2>"$work/err"
status=$?
if [ $status -ne 0 ] || ! grep -q '\$Fld19999,\$Fld20000)$' "$work/out"; then
    echo "expected status 0 and the whole field list; got status $status"
    cat "$work/err"
    exit 1
fi
