seq = +''
File.open(ARGV[0] + '/dna.fa') do |f|
  f.each_line { |line| break if line.start_with?('>THREE') }
  f.each_line do |line|
    break if line[0] == '>'
    seq << line.chomp
  end
end
seq = seq[0, 600000].upcase

def frequency(seq, k)
  h = Hash.new(0)
  (0..seq.size - k).each { |i| h[seq[i, k]] += 1 }
  h
end

[1, 2].each do |k|
  h = frequency(seq, k)
  total = seq.size - k + 1
  h.keys.sort_by { |x| [-h[x], x] }.each do |key|
    printf("%s %.3f\n", key, 100.0 * h[key] / total)
  end
  puts
end
%w[GGT GGTA GGTATT GGTATTTTAATT GGTATTTTAATTTATAGT].each do |s|
  h = frequency(seq, s.size)
  printf("%d\t%s\n", h[s], s)
  puts "#{h.size} distinct"
end
