import math

def eval_A(i, j):
    return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1)

def multiply_Av(v):
    av = []
    n = len(v)
    for i in range(n):
        s = 0.0
        for j in range(n):
            s += eval_A(i, j) * v[j]
        av.append(s)
    return av

def multiply_Atv(v):
    n = len(v)
    atv = [0.0] * n
    for i in range(n):
        s = 0.0
        for j in range(n):
            s += eval_A(j, i) * v[j]
        atv[i] = s
    return atv

def multiply_AtAv(v):
    return multiply_Atv(multiply_Av(v))

n = 250
u = [1.0] * n
for _ in range(10):
    v = multiply_AtAv(u)
    u = multiply_AtAv(v)
vBv = vv = 0.0
for i in range(n):
    vBv += u[i] * v[i]
    vv += v[i] * v[i]
print('%0.9f' % math.sqrt(vBv / vv))
