import sys

table = str.maketrans('ACGTUMRWSYKVHDBNacgtumrwsykvhdbn', 'TGCAAKYWSRMBDHVNTGCAAKYWSRMBDHVN')
out = sys.stdout


def put(head, seq):
    out.write(head)
    r = ''.join(seq)[::-1].translate(table)
    for i in range(0, len(r), 60):
        out.write(r[i:i + 60] + '\n')


head, seq = '', []
with open(sys.argv[1] + '/dna.fa') as f:
    for line in f:
        if line[0] == '>':
            if head:
                put(head, seq)
            head, seq = line, []
            continue
        seq.append(line.rstrip('\n'))
if head:
    put(head, seq)
