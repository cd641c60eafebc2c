{ n[$1]++ }
END { for (k in n) print k, n[k] }
