def bottom_up(d):
    return [bottom_up(d - 1), bottom_up(d - 1)] if d else []
def check(t):
    return 1 + check(t[0]) + check(t[1]) if t else 1
mx = 15
st = mx + 1
print('stretch tree of depth %d\t check: %d' % (st, check(bottom_up(st))))
long = bottom_up(mx)
for d in range(4, mx + 1, 2):
    it = 2 ** (mx - d + 4)
    c = 0
    for i in range(it):
        c += check(bottom_up(d))
    print('%d\t trees of depth %d\t check: %d' % (it, d, c))
print('long lived tree of depth %d\t check: %d' % (mx, check(long)))
