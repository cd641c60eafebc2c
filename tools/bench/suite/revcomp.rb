def put(head, seq)
  $stdout.write(head)
  r = seq.reverse
  r.tr!('ACGTUMRWSYKVHDBNacgtumrwsykvhdbn', 'TGCAAKYWSRMBDHVNTGCAAKYWSRMBDHVN')
  i = 0
  while i < r.size
    $stdout.write(r[i, 60], "\n")
    i += 60
  end
end

head = +''
seq = +''
File.open(ARGV[0] + '/dna.fa') do |f|
  f.each_line do |line|
    if line[0] == '>'
      put(head, seq) unless head.empty?
      head = line
      seq = +''
      next
    end
    seq << line.chomp
  end
end
put(head, seq) unless head.empty?
