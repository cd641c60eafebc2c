{ if ((i, j) in a) print }
