$1 ~ /a[bc/ { print }
