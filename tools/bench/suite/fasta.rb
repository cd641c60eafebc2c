IM, IA, IC = 139968, 3877, 29573
LINE = 60
$last = 42

def gen_random(mx)
  $last = ($last * IA + IC) % IM
  mx * $last / IM
end

ALU = 'GGCCGGGCGCGGTGGCTCACGCCTGTAATCCCAGCACTTTGG' \
      'GAGGCCGAGGCGGGCGGATCACCTGAGGTCAGGAGTTCGAGA' \
      'CCAGCCTGGCCAACATGGTGAAACCCCGTCTCTACTAAAAAT' \
      'ACAAAAATTAGCCGGGCGTGGTGGCGCGCGCCTGTAATCCCA' \
      'GCTACTCGGGAGGCTGAGGCAGGAGAATCGCTTGAACCCGGG' \
      'AGGCGGAGGTTGCAGTGAGCCGAGATCGCGCCACTGCACTCC' \
      'AGCCTGGGCGACAGAGCGAGACTCCGTCTCAAAAA'
IUB = [['a', 0.27], ['c', 0.12], ['g', 0.12], ['t', 0.27]] + 'BDHKMNRSVWY'.chars.map { |c| [c, 0.02] }
HOMOSAPIENS = [['a', 0.3029549426680], ['c', 0.1979883004921],
               ['g', 0.1975473066391], ['t', 0.3015094502008]]

def make_cumulative(table)
  prob = 0.0
  table.map { |c, p| [c, prob += p] }
end

def repeat_fasta(id, desc, s, n)
  $stdout.write(">#{id} #{desc}\n")
  len = s.size
  ss = s * 2
  pos = 0
  while n > 0
    l = n < LINE ? n : LINE
    $stdout.write(ss[pos, l], "\n")
    pos = (pos + l) % len
    n -= l
  end
end

def random_fasta(id, desc, table, n)
  $stdout.write(">#{id} #{desc}\n")
  cum = make_cumulative(table)
  top = cum.size - 1
  line = +''
  n.times do
    r = gen_random(1.0)
    i = 0
    i += 1 while i < top && r >= cum[i][1]
    line << cum[i][0]
    if line.size == LINE
      $stdout.write(line, "\n")
      line = +''
    end
  end
  $stdout.write(line, "\n") unless line.empty?
end

n = 250_000
repeat_fasta('ONE', 'Homo sapiens alu', ALU, n * 2)
random_fasta('TWO', 'IUB ambiguity codes', IUB, n * 3)
random_fasta('THREE', 'Homo sapiens frequency', HOMOSAPIENS, n * 5)
