import sys

by_db, seen, levels = {}, {}, {}
with open(sys.argv[1] + '/records.txt') as f:
    for line in f:
        n, user, nbytes, db, ms, level = line.split()[:6]
        by_db.setdefault(db, []).append((user, int(nbytes)))
        k = user + ' ' + level
        if k not in seen:
            levels[level] = levels.get(level, 0) + 1
        seen[k] = n
for db in sorted(by_db):
    top = sorted(by_db[db], key=lambda p: (-p[1], p[0]))[0:3]
    print('%-5s %6d %s' % (db, len(by_db[db]), ' '.join('%s=%d' % p for p in top)))
print(', '.join('%s: %d' % (k, levels[k]) for k in sorted(levels)))
print(len(seen))
