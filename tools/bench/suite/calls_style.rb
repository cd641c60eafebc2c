class Counter
  attr_reader :count, :hits

  def initialize(step: 1)
    @count = 0
    @step = step
    @hits = 0
  end

  def inc
    @count += @step
    self
  end

  def bump
    @hits += 1
  end
end

def add(a, b) = a + b

def max2(a, b)
  a > b ? a : b
end

def min2(x, y)
  return x < y ? x : y
end

def square(n)
  return n * n
end

def odd(n) = n % 2

def clamp(v, lo, hi)
  max2(lo, min2(v, hi))
end

c = Counter.new(step: 3)
sum = max = 0
1.upto(1_000_000) do |i|
  sum = add(sum, square(i % 100))
  max = max2(max, clamp(i * 7 % 1000, 100, 900) + odd(i))
  c.inc if odd(i) == 1
  c.bump
end
puts "#{sum} #{max} #{c.count} #{c.hits}"
