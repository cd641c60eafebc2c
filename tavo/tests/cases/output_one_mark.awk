{ if (a == b) print }
