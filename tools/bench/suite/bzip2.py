import bz2, sys
with open(sys.argv[1] + '/blob.txt', 'rb') as f:
    data = f.read()
out = bz2.compress(data, 9)
back = bz2.decompress(out)
print(len(out), 'same' if back == data else 'differs')
