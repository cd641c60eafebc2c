import re, sys
d = sys.argv[1] if len(sys.argv) > 1 else '.'
lead = re.compile(r'^(\d+) (\w+) (\d+)'); lv = re.compile(r'(INFO|WARN|ERROR)')
s = {}; lvl = {}
with open(d + '/records.txt') as fh:
    for line in fh:
        m = lead.match(line)
        if m: s[m.group(2)] = s.get(m.group(2), 0) + int(m.group(3))
        m = lv.search(line)
        if m: lvl[m.group(1)] = lvl.get(m.group(1), 0) + 1
top = sorted(s, key=lambda k: (-s[k], k))[:3]
print(len(s), ' '.join(top), s[top[0]])
print(' '.join('%s=%d' % (k, lvl[k]) for k in sorted(lvl)))
