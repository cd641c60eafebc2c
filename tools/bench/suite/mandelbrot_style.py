size = 480
it = 50
limit = 4.0
rows = []
for y in range(size):
    ci = 2.0 * y / size - 1.0
    bits = []
    for x in range(size):
        zr = zi = 0.0
        cr = 2.0 * x / size - 1.5
        for _ in range(it):
            zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
            if zr * zr + zi * zi > limit:
                bits.append('0')
                break
        else:
            bits.append('1')
    rows.append(int(''.join(bits), 2).to_bytes(size // 8, 'big'))
img = b''.join(rows)
print('P4 %d %d: %d bytes, byte sum %d, %d bits set' % (size, size, len(img), sum(img),
                                                      sum(bin(b).count('1') for b in img)))
