def fannkuch(n):
    perm1 = bytes(range(n))
    count = [0] * n
    r, maxflips, checksum, permcount = n, 0, 0, 0
    while True:
        while r != 1:
            count[r - 1] = r
            r -= 1
        perm = perm1
        flips = 0
        k = perm[0]
        while k:
            perm = perm[k::-1] + perm[k + 1:]
            flips += 1
            k = perm[0]
        if flips > maxflips:
            maxflips = flips
        checksum += -flips if permcount % 2 else flips
        while True:
            if r == n:
                return checksum, maxflips
            perm1 = perm1[1:r + 1] + perm1[0:1] + perm1[r + 1:]
            count[r] -= 1
            if count[r] > 0:
                break
            r += 1
        permcount += 1

n = 9
s, m = fannkuch(n)
print('%d\nPfannkuchen(%d) = %d' % (s, n, m))
