n = 9
p = list(range(n))
count = [0] * n
mx = sm = perm = 0
r = n
while True:
    while r != 1:
        count[r - 1] = r
        r -= 1
    q = p[:]
    flips = 0
    k = q[0]
    while k != 0:
        q[0:k + 1] = q[k::-1]
        flips += 1
        k = q[0]
    if flips > mx:
        mx = flips
    sm += -flips if perm % 2 else flips
    while True:
        if r == n:
            break
        p0 = p[0]
        p[0:r] = p[1:r + 1]
        p[r] = p0
        count[r] -= 1
        if count[r] > 0:
            break
        r += 1
    if r == n:
        break
    perm += 1
print('%d\nPfannkuchen(%d) = %d' % (sm, n, mx))
