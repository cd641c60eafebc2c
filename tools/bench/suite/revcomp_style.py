import re, sys

table = str.maketrans('ACGTUMRWSYKVHDBNacgtumrwsykvhdbn', 'TGCAAKYWSRMBDHVNTGCAAKYWSRMBDHVN')
lines = []
out = sys.stdout


def flush():
    global lines
    if not lines:
        return
    s = ''.join(reversed([x[::-1] for x in lines]))
    for m in re.finditer('.{1,60}', s):
        out.write(m.group(0) + '\n')
    lines = []


with open(sys.argv[1] + '/dna.fa') as f:
    for line in f:
        if line.startswith('>'):
            flush()
            out.write(line)
            continue
        lines.append(line.rstrip('\n').translate(table))
flush()
