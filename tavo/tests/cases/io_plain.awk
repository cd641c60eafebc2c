{
    print FNR > "out"
    print $1 > "out"
    print $1, $2 >> "log.txt"
    print | "sort -n"
    printf "%s\n", $1 > "it's"
    print (a), b
    x = getline
    while ((getline line) > 0) n++
    "cmd" | getline
    getline y < "data"
}
