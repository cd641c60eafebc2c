# objects with inheritance: super, is_a?, respond_to?, instance_of?,
# a method named at run time (no destructor: counted by hand)
$destroyed = 0

class Shape
  def initialize(a)
    @name = a[:name] || "shape"
  end
  def area
    0
  end
  def describe
    "#{@name}:#{area}"
  end
end

class Rect < Shape
  def initialize(a)
    super(name: "rect")
    @w = a[:w]
    @h = a[:h]
  end
  def area
    @w * @h
  end
end

class Square < Rect
  def initialize(a)
    super(w: a[:side], h: a[:side])
  end
end

class Circle < Shape
  def initialize(a)
    super(name: "circle")
    @r = a[:r]
  end
  def area
    (3 * @r * @r).to_i
  end
end

classes = [Rect, Square, Circle]
sum = len = rects = 0
(1..60_000).each do |i|
  cls = classes[i % 3]
  s = cls.new(w: i % 10, h: 3, side: i % 5, r: i % 4)
  sum += s.area
  rects += 1 if s.is_a?(Rect)
  rects += 1 if s.instance_of?(Square)
  m = i.odd? ? :area : :describe
  r = s.send(m)
  len += r.to_s.length
  sum += 1 if s.respond_to?(:area) && !Shape.method_defined?(:nothing)
  $destroyed += 1
end
puts "#{sum} #{len} #{rects} #{$destroyed}"
