import sys
sys.setrecursionlimit(10000)
def qs(a):
    if len(a) < 2: return a
    p = a[0]; rest = a[1:]
    return qs([x for x in rest if x < p]) + [p] + qs([x for x in rest if x >= p])
seed = 7; r = []
for _ in range(100000):
    seed = (seed * 1103515245 + 12345) % 2147483648; r.append(seed % 100000)
s = qs(r)
seen = set(); u = []
for x in r:
    if x not in seen: seen.add(x); u.append(x)
sq = [x * x for x in u if x % 3 == 0]
print(s[0], s[50000], s[-1], len(u), len(sq))
