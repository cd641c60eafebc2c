h = {}
for i in range(1, 500001):
    h['k%d' % i] = i
hit = 0
for i in range(1, 1000001):
    if ('k%d' % i) in h:
        hit += 1
for i in range(1, 250001):
    del h['k%d' % (i * 2)]
s = n = 0
for r in range(3):
    for k, v in h.items():
        s += v
        n += 1
for i in range(1, 200001):
    h['n%d' % i] = i
print(hit, s, n, len(h))
