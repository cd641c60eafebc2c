seed = 11
w = []
for _ in range(300000):
    seed = (seed * 1103515245 + 12345) % 2147483648
    w.append('w' * (seed % 23) + str(seed >> 12))
by_len = sorted(w, key=len)
by_len_text = sorted(w, key=lambda s: (-len(s), s))
print(by_len[0], by_len[-1], by_len_text[0], by_len_text[-1])
