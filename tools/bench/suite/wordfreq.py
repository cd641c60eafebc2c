import sys
c = {}
with open(sys.argv[1] + '/words.txt') as f:
    for line in f:
        for w in line.split():
            c[w] = c.get(w, 0) + 1
for w, n in sorted(c.items(), key=lambda kv: (-kv[1], kv[0]))[:20]:
    print(w, n)
print(len(c))
