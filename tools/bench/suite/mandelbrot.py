import sys
w = h = 400
out = sys.stdout.buffer
out.write(b'P4\n%d %d\n' % (w, h))
for y in range(h):
    ci = 2.0 * y / h - 1.0
    bits = bit = 0
    row = bytearray()
    for x in range(w):
        cr = 2.0 * x / w - 1.5
        zr = zi = tr = ti = 0.0
        i = 0
        while i < 50 and tr + ti <= 4.0:
            zi = 2.0 * zr * zi + ci
            zr = tr - ti + cr
            tr = zr * zr
            ti = zi * zi
            i += 1
        bits = (bits << 1) | (1 if tr + ti <= 4.0 else 0)
        bit += 1
        if bit == 8:
            row.append(bits)
            bits = bit = 0
    if bit:
        row.append((bits << (8 - bit)) & 255)
    out.write(row)
