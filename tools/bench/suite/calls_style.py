class Counter:
    def __init__(self, step=1):
        self.count = 0
        self.step = step
        self.hits = 0

    def inc(self):
        self.count += self.step
        return self

    def bump(self):
        self.hits += 1

    def get_count(self):
        return self.count

    def get_hits(self):
        return self.hits

def add(a, b):
    return a + b

def max2(a, b):
    return a if a > b else b

def min2(x, y):
    return x if x < y else y

def square(n):
    return n * n

def is_odd(n):
    return n % 2

def clamp(v, lo, hi):
    return max2(lo, min2(v, hi))

c = Counter(step=3)
s = mx = 0
for i in range(1, 1000001):
    s = add(s, square(i % 100))
    mx = max2(mx, clamp(i * 7 % 1000, 100, 900) + is_odd(i))
    if is_odd(i):
        c.inc()
    c.bump()
print(s, mx, c.get_count(), c.get_hits())
