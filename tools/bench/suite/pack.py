import struct
sm = ln = 0
for i in range(1, 500001):
    rec = struct.pack('>IHB4s', i, i & 0xffff, i & 0xff, b'abcd') + struct.pack('<I', i * 7) + struct.pack('=d', i / 4)
    ln += len(rec)
    a, b, c, s = struct.unpack('>IHB4s', rec[:11])
    v, = struct.unpack('<I', rec[11:15])
    f, = struct.unpack('=d', rec[15:23])
    sm += a + b + c + v + int(f * 4)
ints = struct.pack('>200000I', *range(1, 200001))
t = sum(struct.unpack('>200000I', ints))
print(ln, sm, t)
