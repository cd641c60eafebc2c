data = File.read(ARGV[0] + '/dna.fa')
seq = data[/^>THREE[^\n]*\n([^>]*)/, 1].delete("\n")[0, 300000].upcase

def frequency(seq, k)
  count = Hash.new(0)
  seq.scan(/(?=(.{#{k}}))/) { count[$1] += 1 }
  count
end

[1, 2].each do |k|
  count = frequency(seq, k)
  total = count.values.sum
  keys = count.keys.sort_by { |x| [-count[x], x] }
  print keys.map { |x| format("%s %.3f\n", x, count[x] * 100.0 / total) }.join, "\n"
end
%w[GGT GGTA GGTATT GGTATTTTAATT GGTATTTTAATTTATAGT].each do |s|
  count = frequency(seq, s.size)
  puts [count[s], s].join("\t")
  puts "#{count.size} distinct"
end
