# the fields are split only for a record that passes /ERROR/
/ERROR/ && $4 ~ /^db/ && $5 > 10 { n++; b += $5 }
END { print n, b }
