# The Python twin of pnative_listutil.qn.
import re

num = re.compile(r'^\s*[-+]?(\d+\.?\d*([eE][-+]?\d+)?|\.\d+([eE][-+]?\d+)?|inf(inity)?|nan)\s*$', re.I)
words = "12 apple -3.5 req17 1e3 x 0 beta 42 7up".split()
class Point:
    def __init__(self): self.n = 1
obj = Point()
things = [obj, [1], {}, 3, obj]
hi = lo = total = nums = objs = arrays = 0
for i in range(1, 300_001):
    a1, b1, c1 = i % 7, i % 11, i % 13
    hi += max(a1, b1, c1)
    lo += min(a1, b1)
    total += sum((a1, b1, c1, 1))
    if num.match(words[i % 10]): nums += 1
    t = things[i % 5]
    if isinstance(t, Point): objs += 1
    if isinstance(t, list): arrays += 1
f = 0
for _ in range(20_000):
    f += next(x for x in range(1, 11) if x > 5)
print(hi, lo, total, nums, objs, arrays, f)
