# assignment styles in one loop (see passign_mix.qn).  python3 passign_mix.py N
import struct, sys
def pair(i): return (i + 1, "v%d" % i)
n = int(sys.argv[1]) if len(sys.argv) > 1 else 300_000
a, b = 1, 2
total, length = 0, 0
line = "alpha 12 beta 3.5 gamma"
rec = struct.pack(">IHB4s", 1, 2, 3, b"abcd") + struct.pack("<Id", 5, 6.5)
for i in range(1, n + 1):
    a, b = b, a
    x, s = pair(i)
    w1, n1, w2 = line.split()[:3]
    d = [v * 2 for v in range(1, 9)]
    h = {'a': i, 'b': x, 'c': s}
    p, q, r, t = struct.unpack_from('>IHB4s', rec)
    u, f = struct.unpack_from('<Id', rec, 11)
    txt = '%s-%d' % (w2, i)
    total += x + int(n1) + d[7] + h['a'] + p + u + f
    length += len(s) + len(txt) + len(t)
print(a, b, ('%.15g' % total), length)
