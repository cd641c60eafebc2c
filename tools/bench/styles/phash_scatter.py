# twin of phash_scatter.qn
import sys, time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 500_000
h = {}
for i in range(1, n + 1):
    h["k%d" % i] = i
ask = ["k%d" % (1 + i * 2654435761 % n) for i in range(1, n + 1)]
reps = 1 if n >= 2_000_000 else max(1, 2_000_000 // n)
s = 0
t0 = time.process_time()
for r in range(reps):
    for k in ask:
        s += h[k]
t1 = time.process_time()
print("n=%d scattered lookup %.0f ns/key sum=%d" % (n, 1e9 * (t1 - t0) / (n * reps), s))
