ln = sm = 0
for i in range(1, 1000001):
    t = '%5d %-8s %.3f %x|%08.2e' % (i, 'n%d' % i, i / 7, i * 3, i * 1.5)
    ln += len(t)
    sm += ord(t[-3])
print(ln, sm)
