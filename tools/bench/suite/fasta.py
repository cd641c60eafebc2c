import sys

IM, IA, IC = 139968, 3877, 29573
LINE = 60
last = 42

def gen_random(mx):
    global last
    last = (last * IA + IC) % IM
    return mx * last / IM

alu = ('GGCCGGGCGCGGTGGCTCACGCCTGTAATCCCAGCACTTTGG'
       'GAGGCCGAGGCGGGCGGATCACCTGAGGTCAGGAGTTCGAGA'
       'CCAGCCTGGCCAACATGGTGAAACCCCGTCTCTACTAAAAAT'
       'ACAAAAATTAGCCGGGCGTGGTGGCGCGCGCCTGTAATCCCA'
       'GCTACTCGGGAGGCTGAGGCAGGAGAATCGCTTGAACCCGGG'
       'AGGCGGAGGTTGCAGTGAGCCGAGATCGCGCCACTGCACTCC'
       'AGCCTGGGCGACAGAGCGAGACTCCGTCTCAAAAA')
iub = [('a', 0.27), ('c', 0.12), ('g', 0.12), ('t', 0.27)] + [(c, 0.02) for c in 'BDHKMNRSVWY']
homosapiens = [('a', 0.3029549426680), ('c', 0.1979883004921),
               ('g', 0.1975473066391), ('t', 0.3015094502008)]
out = sys.stdout

def make_cumulative(table):
    prob = 0.0
    cum = []
    for c, p in table:
        prob += p
        cum.append((c, prob))
    return cum

def repeat_fasta(ident, desc, s, n):
    out.write('>%s %s\n' % (ident, desc))
    ln = len(s)
    ss = s * 2
    pos = 0
    while n > 0:
        l = n if n < LINE else LINE
        out.write(ss[pos:pos + l] + '\n')
        pos = (pos + l) % ln
        n -= l

def random_fasta(ident, desc, table, n):
    out.write('>%s %s\n' % (ident, desc))
    cum = make_cumulative(table)
    top = len(cum) - 1
    line = ''
    for _ in range(n):
        r = gen_random(1.0)
        i = 0
        while i < top and r >= cum[i][1]:
            i += 1
        line += cum[i][0]
        if len(line) == LINE:
            out.write(line + '\n')
            line = ''
    if line:
        out.write(line + '\n')

n = 250000
repeat_fasta('ONE', 'Homo sapiens alu', alu, n * 2)
random_fasta('TWO', 'IUB ambiguity codes', iub, n * 3)
random_fasta('THREE', 'Homo sapiens frequency', homosapiens, n * 5)
