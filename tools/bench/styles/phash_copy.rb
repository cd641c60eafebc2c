# whole-hash work: a loop over keys, values into an array, a copy of the hash
h = {}; (1..100000).each { |i| h["key#{i}"] = i }
t = 0
10.times { h.keys.each { |k| t += 1 } }
10.times { v = h.values; t += v.size }
10.times { c = h.dup; t += c.size }
puts t
