{ n++; if (n == b) print }
