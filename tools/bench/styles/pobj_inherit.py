# objects with inheritance: super().__init__, isinstance, hasattr,
# type(obj) is ..., a method named at run time, __del__
destroyed = 0

class Shape:
    def __init__(self, name="shape"):
        self.name = name
    def area(self):
        return 0
    def describe(self):
        return self.name + ":" + str(self.area())
    def __del__(self):
        global destroyed
        destroyed += 1

class Rect(Shape):
    def __init__(self, w=0, h=0, **rest):
        super().__init__(name="rect")
        self.w, self.h = w, h
    def area(self):
        return self.w * self.h

class Square(Rect):
    def __init__(self, side=0, **rest):
        Rect.__init__(self, w=side, h=side)

class Circle(Shape):
    def __init__(self, r=0, **rest):
        Shape.__init__(self, name="circle")
        self.r = r
    def area(self):
        return int(3 * self.r * self.r)

classes = [Rect, Square, Circle]
s_ = ln = rects = 0
for i in range(1, 60001):
    cls = classes[i % 3]
    s = cls(w=i % 10, h=3, side=i % 5, r=i % 4)
    s_ += s.area()
    if isinstance(s, Rect):
        rects += 1
    if type(s) is Square:
        rects += 1
    m = "area" if i % 2 else "describe"
    r = getattr(s, m)()
    ln += len(str(r))
    if hasattr(s, "area") and not hasattr(Shape, "nothing"):
        s_ += 1
    del s
print(s_, ln, rects, destroyed)
