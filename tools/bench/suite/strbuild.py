def main():
    # inside a function so that += on a local appends in place, as .= does
    s = ''
    for i in range(1, 2000001):
        s += 'item %d, ' % i
    parts = ['p%d' % i for i in range(1, 500001)]
    j = '-'.join(parts)
    r = ('ab' * 1000) * 1000
    n = 0
    for i in range(0, len(j), 97):
        if j[i] == '-':
            n += 1
    print(len(s), len(j), len(r), n)
main()
