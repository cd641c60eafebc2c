{ s = sprintf "%d-%d", a, b; t = sprintf("%x", c) }
