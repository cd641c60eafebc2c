def bottom_up_tree(depth):
    if depth:
        depth -= 1
        return [bottom_up_tree(depth), bottom_up_tree(depth)]
    return []

def check(t):
    return 1 + (check(t[0]) + check(t[1]) if t else 0)

def check_args(t):
    return 1 + check_args(t[0]) + check_args(t[1]) if t else 1

max_depth = 14
min_depth = 4
stretch = max_depth + 1
print('stretch tree of depth %d\t check: %d' % (stretch, check(bottom_up_tree(stretch))))
long_lived = bottom_up_tree(max_depth)
for depth in range(min_depth, max_depth + 1, 2):
    iterations = 2 ** (max_depth - depth + min_depth)
    c = 0
    for i in range(1, iterations + 1):
        c += check(bottom_up_tree(depth)) if i % 2 else check_args(bottom_up_tree(depth))
    print('%d\t trees of depth %d\t check: %d' % (iterations, depth, c))
print('long lived tree of depth %d\t check: %d' % (max_depth, check_args(long_lived)))
