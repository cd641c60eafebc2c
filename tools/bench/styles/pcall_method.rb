# method calls on an instance: a constructor, accessors, a setter
class Point
  def initialize(x:, y:)
    @x = x
    @y = y
  end
  def x
    @x
  end
  def y
    @y
  end
  def move(dx, dy)
    @x += dx
    @y += dy
    self
  end
end

p = Point.new(x: 1, y: 2)
s = 0
150_000.times do
  p.move(1, -1)
  s += p.x + p.y
end
puts s
