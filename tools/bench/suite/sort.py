import sys
d = sys.argv[1]
with open(d + '/nums.txt') as f:
    l = f.read().split('\n')[:-1]
n = sorted(l, key=int)
s = sorted(l)
print(' '.join(n[i] for i in (0, 1000, 250000, -1)))
print(' '.join(s[i] for i in (0, 1000, 250000, -1)))
