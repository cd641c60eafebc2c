{ n = count(arr, $1); print twice(n) }
function count(a, k) {
    a[k]++
    return a[k]
}
function twice(v) { return v * 2 }
function both(a, b) { return a + b; return 0 }
function nested(x) { if (x) { return 1 } }
END { if (twice(1) == both(1, 2)) print "same" }
