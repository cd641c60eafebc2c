/ERROR|FATAL/ && $4 ~ /^db1/ { n++; b += $5 }
END { print n, b }
