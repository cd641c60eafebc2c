#!/usr/bin/awk -f
# division, patterns and assignment operators
{ a = b / c; d = (e) / 2; x ^= 2; y /= 3 }
/b/ { n++ }
# fields and renamed names
{ print $0, $3; keys = fh + localtime; print index(s, t), length (s) }
# numbers and strings
{ print 1., .5e-3, 1e; s = "cost $5\tnow\." ; t = "it's" }
# a continued line and stray characters
{ total = total + \
    $1; _u = 1 @ ; v = 2 \ }
