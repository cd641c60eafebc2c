# nested elements made on first use: a dict of counting dicts, a dict of
# lists appended to, a list of lists added into; then all read back.
#   python3 pelem_nested.py N
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 300_000
h, g, a = {}, {}, []
for i in range(1, n + 1):
    k = i % 1000
    inner = h.setdefault(k, {})
    inner[i % 7] = inner.get(i % 7, 0) + 1
    g.setdefault(k, []).append(i)
    while len(a) <= k:
        a.append(None)
    if a[k] is None:
        a[k] = []
    row = a[k]
    while len(row) <= i % 5:
        row.append(0)
    row[i % 5] += 1
t = 0
for k in h:
    t += h[k].get(3, 0)
    t += len(g[k])
    row = a[k % 1000]
    t += row[2] if len(row) > 2 else 0
print(t)
