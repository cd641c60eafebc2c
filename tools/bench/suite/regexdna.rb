seq = File.read(ARGV[0] + '/dna.fa')
ilen = seq.size
seq = seq.gsub(/>.*\n|\n/, '')
clen = seq.size
%w(agggtaaa|tttaccct [cgt]gggtaaa|tttaccc[acg] a[act]ggtaaa|tttacc[agt]t
   ag[act]gtaaa|tttac[agt]ct agg[act]taaa|ttta[agt]cct aggg[acg]aaa|ttt[cgt]ccct
   agggt[cgt]aa|tt[acg]accct agggta[cgt]a|t[acg]taccct agggtaa[cgt]|[acg]ttaccct).each do |v|
  puts "#{v} #{seq.scan(Regexp.new(v, Regexp::IGNORECASE)).size}"
end
[['tHa[Nt]', '<4>'], ['aND|caN|Ha[DS]|WaS', '<3>'], ['a[NSt]|BY', '<2>'],
 ['<[^>]*>', '|'], ['\|[^|][^|]*\|', '-']].each do |re, to|
  seq = seq.gsub(Regexp.new(re), to)
end
puts "\n#{ilen}\n#{clen}\n#{seq.size}"
