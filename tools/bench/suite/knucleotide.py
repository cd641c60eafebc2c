import sys

with open(sys.argv[1] + '/dna.fa') as f:
    for line in f:
        if line.startswith('>THREE'):
            break
    parts = []
    for line in f:
        if line[0] == '>':
            break
        parts.append(line.rstrip('\n'))
seq = ''.join(parts)[:600000].upper()


def frequency(seq, k):
    h = {}
    for i in range(len(seq) - k + 1):
        s = seq[i:i + k]
        h[s] = h.get(s, 0) + 1
    return h


for k in (1, 2):
    h = frequency(seq, k)
    total = len(seq) - k + 1
    for key in sorted(h, key=lambda x: (-h[x], x)):
        print('%s %.3f' % (key, 100 * h[key] / total))
    print()
for s in ('GGT', 'GGTA', 'GGTATT', 'GGTATTTTAATT', 'GGTATTTTAATTTATAGT'):
    h = frequency(seq, len(s))
    print('%d\t%s' % (h.get(s, 0), s))
    print('%d distinct' % len(h))
