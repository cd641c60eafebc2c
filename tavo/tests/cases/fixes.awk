{
    print "it's @home", "mail: a@b", "café"
    print "\033[1m", "a\rb", "\101", "\q"
    if (/user@host|é/) print
    if (/[\101-\132]\101/) print
    sub(/x/, "$1 & 5 \& 6 /")
    print $OFS
    split($0, a, "/")
    srand()
    do {
        i++
    } while (i < 3)
    print i
}
