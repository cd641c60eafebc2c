sm = ln = 0
1.upto(500_000) do |i|
  rec = [i, i & 0xffff, i & 0xff, 'abcd', i * 7, i / 4.0].pack('N n C a4 V d')
  ln += rec.bytesize
  a, b, c, s, v, f = rec.unpack('N n C a4 V d')
  sm += a + b + c + v + (f * 4).to_i
end
ints = (1..200_000).to_a.pack('N*')
t = 0
ints.unpack('N*').each { |x| t += x }
puts "#{ln} #{sm} #{t}"
