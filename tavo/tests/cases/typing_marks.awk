{ x++; y = -z; print u; printf "%s", v; w = substr(s, p, q); r = length(t); m += o; e = "s" }
r1, r2 { }
END {
    if (x == a || y == a || z == a || u == a || v == a) print "some numeric"
    if (w == a || p == a || q == a || s == a || t == a) print "substr"
    if (r == a || m == a || o == a || e == a) print "assigned"
    if (r1 == a || r2 == a) print "range"
}
