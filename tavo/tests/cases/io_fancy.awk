{
    print > file
    print $1 | ("sort " opts)
    getline < name
    "ls" | getline z
    close("out")
}
