{
    if (a) x = 1; else if (b) x = 2; else x = 3
    if (c) {
        y = 1
    }
    while (i < 10) i++
    do {
        i--
    } while (i > 0)
    for (;;) break
    for (k in seen) print k
    n = split($0, parts)
    for (k in parts) print parts[k]
    if (NF > 3) next
    if (NF > 4) continue
    if (NF > 5) exit 3
}
END { exit 2 }
