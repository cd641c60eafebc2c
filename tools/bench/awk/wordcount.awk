{ for (i = 1; i <= NF; i++) c[$i]++ }
END { for (w in c) { n++; t += c[w] } print n, t, NR }
