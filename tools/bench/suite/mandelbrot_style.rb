size = 480
iter = 50
limit = 4.0
rows = []
(0...size).each do |y|
  ci = 2.0 * y / size - 1.0
  bits = +''
  (0...size).each do |x|
    zr = zi = 0.0
    cr = 2.0 * x / size - 1.5
    inside = true
    iter.times do
      zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
      if zr * zr + zi * zi > limit
        inside = false
        break
      end
    end
    bits << (inside ? '1' : '0')
  end
  rows << [bits].pack('B*')
end
img = rows.join
printf("P4 %d %d: %d bytes, byte sum %d, %d bits set\n", size, size, img.bytesize,
       img.sum(32), img.unpack1('b*').count('1'))
