s = +''
1.upto(2_000_000) { |i| s << "item #{i}, " }
parts = (1..500_000).map { |i| "p#{i}" }
j = parts.join('-')
r = ('ab' * 1000) * 1000
n = 0
0.step(j.size - 1, 97) { |i| n += 1 if j[i] == '-' }
puts "#{s.size} #{j.size} #{r.size} #{n}"
