import re, sys
with open(sys.argv[1] + '/dna.fa') as f:
    seq = f.read()
ilen = len(seq)
seq = re.sub('>.*\n|\n', '', seq)
clen = len(seq)
for v in ('agggtaaa|tttaccct', '[cgt]gggtaaa|tttaccc[acg]', 'a[act]ggtaaa|tttacc[agt]t',
          'ag[act]gtaaa|tttac[agt]ct', 'agg[act]taaa|ttta[agt]cct', 'aggg[acg]aaa|ttt[cgt]ccct',
          'agggt[cgt]aa|tt[acg]accct', 'agggta[cgt]a|t[acg]taccct', 'agggtaa[cgt]|[acg]ttaccct'):
    print(v, len(re.findall(v, seq, re.I)))
for r, t in (('tHa[Nt]', '<4>'), ('aND|caN|Ha[DS]|WaS', '<3>'), ('a[NSt]|BY', '<2>'),
             ('<[^>]*>', '|'), ('\\|[^|][^|]*\\|', '-')):
    seq = re.sub(r, t, seq)
print('\n%d\n%d\n%d' % (ilen, clen, len(seq)))
