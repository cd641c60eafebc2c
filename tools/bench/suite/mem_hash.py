import sys, time
h = {}
for i in range(1, 1000001):
    h[str(i)] = i
print(len(h))
sys.stderr.write('end %.6f\n' % time.time())
