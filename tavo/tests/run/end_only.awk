END { print NR " records" }
