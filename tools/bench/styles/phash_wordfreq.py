# twin of phash_wordfreq.qn
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
w = [''.join(chr(97 + (j * 7 + 3) % 26) for j in range(1, 3 + i % 6 + 1)) for i in range(1, 51)]
freq = {}
x = 12345
for i in range(1, n + 1):
    x = (x * 1103515245 + 12345) % 2147483648
    k = w[x % 50] + str((x >> 8) % (n >> 2))
    freq[k] = freq.get(k, 0) + 1
top = sorted(freq, key=lambda k: (-freq[k], k))[:3]
print(len(freq), ' '.join(top), freq[top[0]])
