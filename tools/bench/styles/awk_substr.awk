{ if (index($2, "user1") == 1) n++; m += length(substr($7, 4)) }
END { print n, m }
