# objects built from named arguments, accessors made as closures at run time
class P
  def initialize(**a); @d = a.dup; end
  [:x, :y, :z].each { |f| define_method(f) { |*v| @d[f] = v[0] unless v.empty?; @d[f] } }
end
t = 0
(1..300000).each { |i| p = P.new(x: i, y: 2, z: 3); p.x(p.x + p.y); t += p.x + p.z }
puts t
