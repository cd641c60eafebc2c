#!/bin/sh
# Runs a table of small awk programs: each is translated, the script is run
# under quon, and what it prints is compared with what the awk program prints.
#   run-table.sh TAVO QUON TABLE
# The table holds cases one after another:
#   === name
#   the awk program (one or more lines)
#   --- input         (optional: the records read on standard input)
#   ...
#   --- file          (optional: the records of the file data.txt, named
#   ...                as the script's last argument)
#   --- args          (optional: one line of arguments before it, as
#   ...                shell words)
#   --- output        (what the program prints, exactly)
#   ...
#   --- status        (optional: one line, the exit status; unchecked
#                      when absent)
# Each case runs in an empty directory of its own.
tavo=$1 quon=$2 table=$3
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

failed=0 count=0
run_case() {
    [ -n "$name" ] || return 0
    count=$((count + 1))
    dir="$work/$name"
    mkdir -p "$dir/cwd"
    if ! "$tavo" "$dir/prog.awk" >"$dir/script.qn" 2>"$dir/tavo.err"; then
        echo "--- $name: translation failed"
        cat "$dir/tavo.err"
        failed=$((failed + 1))
        return 0
    fi
    eval "set -- $(cat "$dir/args")"
    if [ -s "$dir/file" ]; then
        cp "$dir/file" "$dir/cwd/data.txt"
        set -- "$@" data.txt
    fi
    (cd "$dir/cwd" && "$quon" ../script.qn "$@" <../input >../got 2>&1)
    status=$?
    if [ -s "$dir/status" ] && [ "$(cat "$dir/status")" != "$status" ]; then
        echo "--- $name: the script exits with $status, not $(cat "$dir/status")"
        failed=$((failed + 1))
    elif ! cmp -s "$dir/want" "$dir/got"; then
        echo "--- $name: the script prints something else (expected, actual)"
        diff -u "$dir/want" "$dir/got" | sed 1,2d
        echo "    script:"
        sed -n '/# process any FOO/,$p' "$dir/script.qn" | sed 1d | sed 's/^/    /'
        failed=$((failed + 1))
    fi
}

name="" part=""
while IFS= read -r text || [ -n "$text" ]; do
    case $text in
    "=== "*)
        run_case
        name=${text#=== }
        mkdir -p "$work/$name"
        : >"$work/$name/prog.awk"; : >"$work/$name/input"; : >"$work/$name/want"
        : >"$work/$name/file"; : >"$work/$name/args"; : >"$work/$name/status"
        part=prog.awk ;;
    "--- input") part=input ;;
    "--- file") part=file ;;
    "--- args") part=args ;;
    "--- output") part=want ;;
    "--- status") part=status ;;
    *) [ -n "$name" ] && printf '%s\n' "$text" >>"$work/$name/$part" ;;
    esac
done <"$table"
run_case
echo "$count cases, $failed failed"
[ $failed -eq 0 ]
