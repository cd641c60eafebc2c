# twin of phash_keys.qn
import sys, time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 500_000
reps = 1 if n >= 2_000_000 else max(1, 2_000_000 // n)
ins = look = 0.0
s = 0
for r in range(reps):
    h = {}
    t0 = time.process_time()
    for i in range(1, n + 1):
        h["k%d" % i] = i
    t1 = time.process_time()
    for i in range(1, n + 1):
        s += h["k%d" % i]
    t2 = time.process_time()
    ins += t1 - t0
    look += t2 - t1
keys = n * reps
print("n=%d insert %.0f ns/key lookup %.0f ns/key sum=%d" % (n, 1e9 * ins / keys, 1e9 * look / keys, s))
