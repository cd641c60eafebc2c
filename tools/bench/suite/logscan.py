import re, sys
pat = re.compile(r'^(\S+) \S+ \S+ \[([^\]]+)\] "(\w+) ([^" ?]+)[^"]*" (\d{3}) (\d+)$')
hour = re.compile(r':1[0-2]:')
status = {}
miss = {}
nbytes = posts = 0
with open(sys.argv[1] + '/access.log') as f:
    for line in f:
        m = pat.match(line.rstrip('\n'))
        if not m:
            continue
        st = m.group(5)
        status[st] = status.get(st, 0) + 1
        nbytes += int(m.group(6))
        if st == '404':
            miss[m.group(4)] = miss.get(m.group(4), 0) + 1
        if m.group(3) == 'POST' and hour.search(m.group(2)):
            posts += 1
for k in sorted(status):
    print(k, status[k])
for k in sorted(miss):
    print(k, miss[k])
print(nbytes, posts)
