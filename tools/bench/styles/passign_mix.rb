# assignment styles in one loop (see passign_mix.qn).  ruby passign_mix.rb N
def pair(i) = [i + 1, "v#{i}"]
n = (ARGV[0] || 300_000).to_i
a, b = 1, 2
sum, len = 0, 0
line = "alpha 12 beta 3.5 gamma"
rec = [1, 2, 3, 'abcd', 5, 6.5].pack('NnCa4VE')
(1..n).each do |i|
  a, b = b, a
  x, s = pair(i)
  w1, n1, w2 = line.split(' ')
  d = (1..8).map { |v| v * 2 }
  h = { a: i, b: x, c: s }
  p, q, r, t, u, f = rec.unpack('NnCa4VE')
  txt = format('%s-%d', w2, i)
  sum += x + n1.to_i + d[7] + h[:a] + p + u + f
  len += s.length + txt.length + t.length
end
puts "#{a} #{b} #{'%.15g' % sum} #{len}"
