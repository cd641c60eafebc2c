echo "written to stderr" >&2
