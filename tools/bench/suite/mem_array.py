a = list(range(1, 1000001))
print(len(a), a[-1])
