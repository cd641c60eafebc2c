import sys

users, took = {}, {}
out = sys.stdout
with open(sys.argv[1] + '/records.txt') as f:
    for line in f:
        line = line.rstrip('\n')
        fl = line.split(' ')
        users.setdefault(fl[3], []).append(fl[1])
        took[fl[5]] = took.get(fl[5], 0) + int(fl[2])
        if fl[5] == 'FATAL':
            out.write('\t'.join((fl[0], fl[3], fl[1], fl[6])) + '\n')
for db in sorted(users):
    u = users[db]
    out.write(' '.join((db, str(len(u)), ','.join(u[0:5]))) + '\n')
for level in sorted(took):
    out.write('%s %d\n' % (level, took[level]))
