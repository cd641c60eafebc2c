import pickle
recs = [{'id': i, 'name': 'user%d' % i, 'tags': ['a', 'b', 'c'], 'score': i * 0.5} for i in range(1, 50001)]
n = s = 0
for r in range(5):
    img = pickle.dumps(recs)
    back = pickle.loads(img)
    n += len(back)
    s += back[-1]['id'] + len(back[7]['tags'])
print(n, s)
