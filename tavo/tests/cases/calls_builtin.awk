{
    print substr(s, 2, 3), substr(s, i)
    print index(s, "x"), sprintf("%d", n), rand(), int(x), atan2(y, x)
    if (match(s, /re/)) print RSTART, RLENGTH
    n = split(s, a, ":"); split(s, a, "."); split(s, a, " "); split(s, a)
    split(s, a, /x+/); split(s, a, sep)
    print length, srand(), srand(3), system("ls")
}
