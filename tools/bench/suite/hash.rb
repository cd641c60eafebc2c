h = {}
1.upto(500_000) { |i| h["k#{i}"] = i }
hit = 0
1.upto(1_000_000) { |i| hit += 1 if h.key?("k#{i}") }
1.upto(250_000) { |i| h.delete("k#{i * 2}") }
s = n = 0
3.times do
  h.each { |k, v| s += v; n += 1 }
end
1.upto(200_000) { |i| h["n#{i}"] = i }
puts "#{hit} #{s} #{n} #{h.size}"
