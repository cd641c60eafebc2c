{
    print $1, $i, $(i + 1), $NF, NF
    print NR, FNR, FILENAME, ARGV[1], ARGC
    OFS = "-"; ORS = "\n"; SUBSEP = ":"; OFMT = "%.2f"
    RS = ""
    a[k] = 1; b[i, j] = 2; delete a[k]
    if (k in a) print "in"
    print "\101", "a\\b", "say \"hi\""
    if (/\101/) print
}
