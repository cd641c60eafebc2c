BEGIN { n1 = 1; n2 = 2; i = 0 }
{
    if (n1 == 1) print "number literal"
    if (s == "a") print "string literal"
    if (s == t) print "both unknown"
    if (n1 == n2) print "both numeric variables"
    if (n1 == s) print "numeric variable, unknown"
    if (n1 == "a") print "numeric variable, string literal"
    if (1 == "a") print "number, string literal"
    if (length(s) > 3) print "function result"
    for (i = 0; i < lim; i++) print "loop"
    for (j = 0; k < lim; j++) print "other variable"
}
