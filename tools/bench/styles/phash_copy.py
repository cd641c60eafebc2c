# whole-hash work: a loop over keys, values into an array, a copy of the hash
h = {}
for i in range(1, 100001): h["key%d" % i] = i
t = 0
for _ in range(10):
    for k in list(h.keys()): t += 1
for _ in range(10):
    v = list(h.values()); t += len(v)
for _ in range(10):
    c = dict(h); t += len(c)
print(t)
