def bottom_up(d)
  d != 0 ? [bottom_up(d - 1), bottom_up(d - 1)] : []
end
def check(t)
  t.empty? ? 1 : 1 + check(t[0]) + check(t[1])
end
mx = 15
st = mx + 1
puts "stretch tree of depth #{st}\t check: #{check(bottom_up(st))}"
long = bottom_up(mx)
4.step(mx, 2) do |d|
  it = 2 ** (mx - d + 4)
  c = 0
  it.times { c += check(bottom_up(d)) }
  puts "#{it}\t trees of depth #{d}\t check: #{c}"
end
puts "long lived tree of depth #{mx}\t check: #{check(long)}"
