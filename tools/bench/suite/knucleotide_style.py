import re, sys

with open(sys.argv[1] + '/dna.fa') as f:
    data = f.read()
seq = re.search(r'^>THREE[^\n]*\n([^>]*)', data, re.M).group(1)
seq = seq.replace('\n', '')[:300000].upper()


def frequency(k):
    count = {}
    for m in re.finditer('(?=(.{%d}))' % k, seq):
        s = m.group(1)
        count[s] = count.get(s, 0) + 1
    return count


for k in (1, 2):
    count = frequency(k)
    total = sum(count.values())
    keys = sorted(count, key=lambda x: (-count[x], x))
    print(''.join('%s %.3f\n' % (x, count[x] * 100 / total) for x in keys))
for s in ('GGT', 'GGTA', 'GGTATT', 'GGTATTTTAATT', 'GGTATTTTAATTTATAGT'):
    count = frequency(len(s))
    print('%d\t%s' % (count.get(s, 0), s))
    print('%d distinct' % len(count))
