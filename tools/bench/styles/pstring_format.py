# twin of pstring_format.qn
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 300_000
names = "apple banana cherry damson elder fig grape".split()
out, total, nbytes = '', 0.0, 0
for i in range(1, n + 1):
    name = names[i % len(names)]
    price = (i % 977) / 7
    line = "%6d %-10s %8.2f %5.1f%% %04x" % (i, name.capitalize(), price, i % 100, i & 0xffff)
    if i % 3 == 0:
        line = line.upper()
    total += price
    out += line + "\n"
    if len(out) > 4096:
        nbytes += len(out)
        out = ''
nbytes += len(out)
print("%d %.2f %s" % (nbytes, total, ("%X" % nbytes).lower()))
