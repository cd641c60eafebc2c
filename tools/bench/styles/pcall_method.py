# method calls on an instance: a constructor, accessors, a setter
class Point:
    def __init__(self, x, y):
        self.x_, self.y_ = x, y
    def x(self):
        return self.x_
    def y(self):
        return self.y_
    def move(self, dx, dy):
        self.x_ += dx
        self.y_ += dy
        return self

p = Point(x=1, y=2)
s = 0
for i in range(150000):
    p.move(1, -1)
    s += p.x() + p.y()
print(s)
