# objects: an instance per object, a few fields read and written, then let go
class Point:
    def __init__(self, x, y):
        self.x, self.y, self.hits = x, y, 0
    def move(self, dx, dy):
        self.x += dx
        self.y += dy
        self.hits += 1
        return self
    def norm1(self):
        return abs(self.x) + abs(self.y)

s = 0
for i in range(1, 200001):
    p = Point(x=i, y=-i)
    p.move(1, 2).move(-3, 1)
    p.tag = i % 7
    s += p.norm1() + p.hits + p.tag
print(s)
