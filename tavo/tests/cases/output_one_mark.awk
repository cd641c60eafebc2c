{ n++; m += $1; if (n == m) print }
