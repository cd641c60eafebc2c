import re, sys
d = sys.argv[1] if len(sys.argv) > 1 else '.'
c = {}
word = re.compile(r'(\w+)')
with open(d + '/words.txt') as fh:
    for line in fh:
        for m in word.finditer(line):
            w = m.group(1); c[w] = c.get(w, 0) + 1
n = ms = ln = 0; lv = {}
levels = ['INFO', 'WARN', 'ERROR']
took = re.compile(r'(user\d+).* took (\d+)ms'); num = re.compile(r'(\d+)')
with open(d + '/records.txt') as fh:
    for line in fh:
        n += 1
        if n > 300000: break
        m = took.search(line)
        if m: ms += int(m.group(2))
        line = num.sub(lambda m: '<' + m.group(1) + '>', line)
        ln += len(line)
        for l in levels:
            if re.search(' ' + l + ' req', line): lv[l] = lv.get(l, 0) + 1; break
top = sorted(c, key=lambda k: (-c[k], k))[:3]
print(len(c), ' '.join(top), c[top[0]])
print(ms, ln, ' '.join('%s=%d' % (k, lv[k]) for k in sorted(lv)))
