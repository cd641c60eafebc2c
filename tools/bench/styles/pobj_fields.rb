# objects: an instance per object, a few fields read and written, then let go
class Point
  attr_accessor :hits, :tag
  def initialize(x:, y:)
    @x = x
    @y = y
    @hits = 0
  end
  def move(dx, dy)
    @x += dx
    @y += dy
    @hits += 1
    self
  end
  def norm1
    @x.abs + @y.abs
  end
end

sum = 0
(1..200_000).each do |i|
  p = Point.new(x: i, y: -i)
  p.move(1, 2).move(-3, 1)
  p.tag = i % 7
  sum += p.norm1 + p.hits + p.tag
end
puts sum
