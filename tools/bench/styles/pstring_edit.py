# twin of pstring_edit.qn
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
total, eq, s = 0, 0, 'abcdefghij' * 3
for i in range(1, n + 1):
    k = i % 20
    s = s[:k] + s[k + 5:k + 8] + s[k + 3:]
    s = chr(97 + i % 26) * 2 + s[2:]
    r = s[k:k + 8][::-1]
    f = ','.join(['x', r, str(k), 'y']).split(',')
    if f[1] < s and f[2] != 'z' and f[0] == 'x':
        eq += 1
    total = (total + ord(r[0]) + len(f[1])) % 1000003
print(total, eq, s[:12])
