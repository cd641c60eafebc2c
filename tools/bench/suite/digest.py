import hashlib, sys
with open(sys.argv[1] + '/blob.txt', 'rb') as f:
    data = f.read()
for i in range(4):
    print(hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest())
