import sys, zlib
with open(sys.argv[1] + '/blob.txt', 'rb') as f:
    data = f.read()
for i in range(3):
    z = zlib.compressobj(6, zlib.DEFLATED, 15, 9)
    out = z.compress(data) + z.flush()
    back = zlib.decompressobj().decompress(out)
    print(len(out), 'same' if back == data else 'differs')
