# objects built from named arguments, accessors made as closures at run time
class P:
    def __init__(self, **a): self.d = dict(a)
def mk(f):
    def acc(s, *v):
        if v: s.d[f] = v[0]
        return s.d[f]
    return acc
for f in "xyz": setattr(P, f, mk(f))
t = 0
for i in range(1, 300001):
    p = P(x=i, y=2, z=3)
    p.x(p.x() + p.y())
    t += p.x() + p.z()
print(t)
