BEGIN {
    x = y = 1
    a = -2^2; b = 2^3^2; c = (2^3)^2; d = -x^2
    e = p q + r; f = p + 1 q; g = p q r
    h = s == t u; i = s == t "x"
    j = $(k) + 1; l = $(k + 1)
    m = p ? q : r
    n = !p && q || r
    o = p++ + --q
    w = p % 3 * 2 - 1
    z = (p ~ /r+e/) (q !~ "s")
}
