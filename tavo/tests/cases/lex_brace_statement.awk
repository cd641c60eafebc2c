BEGIN { while (x) { y = 1 } }
