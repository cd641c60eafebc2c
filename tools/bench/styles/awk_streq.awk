$6 == "WARN" { n++; s += $5 }
END { print n, s }
