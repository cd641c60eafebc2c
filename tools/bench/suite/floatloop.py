x, y, limit = 0.0, 1000.25, 2000000.0
n = m = k = 0
while x < limit:
    x += 0.5
    if x * 1.5 > y:
        n += 1
    if x - y <= 10.0 and x >= 5.0:
        m += 1
    if x / 3.0 < y * 0.25:
        y += 0.125
    else:
        k += 1
print('%d %d %d %.3f %.3f' % (n, m, k, x, y))
