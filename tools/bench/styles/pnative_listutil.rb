# The Ruby twin of pnative_listutil.qn.
NUM = /\A\s*[-+]?(\d+\.?\d*([eE][-+]?\d+)?|\.\d+([eE][-+]?\d+)?|inf(inity)?|nan)\s*\z/i
words = %w[12 apple -3.5 req17 1e3 x 0 beta 42 7up]
Point = Struct.new(:n)
obj = Point.new(1)
things = [obj, [1], {}, 3, obj]
hi = lo = total = nums = objs = arrays = 0
(1..300_000).each do |i|
  a1, b1, c1 = i % 7, i % 11, i % 13
  hi += [a1, b1, c1].max
  lo += [a1, b1].min
  total += [a1, b1, c1, 1].sum
  nums += 1 if NUM.match?(words[i % 10])
  t = things[i % 5]
  objs += 1 if t.is_a?(Point)
  arrays += 1 if t.is_a?(Array)
end
f = 0
20_000.times { f += (1..10).find { |x| x > 5 } }
puts [hi, lo, total, nums, objs, arrays, f].join(' ')
