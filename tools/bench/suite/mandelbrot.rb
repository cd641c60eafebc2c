w = h = 400
$stdout.binmode
out = "P4\n#{w} #{h}\n".b
h.times do |y|
  ci = 2.0 * y / h - 1.0
  bits = bit = 0
  row = ''.b
  w.times do |x|
    cr = 2.0 * x / w - 1.5
    zr = zi = tr = ti = 0.0
    i = 0
    while i < 50 && tr + ti <= 4.0
      zi = 2.0 * zr * zi + ci
      zr = tr - ti + cr
      tr = zr * zr
      ti = zi * zi
      i += 1
    end
    bits = (bits << 1) | (tr + ti <= 4.0 ? 1 : 0)
    bit += 1
    if bit == 8
      row << bits.chr
      bits = bit = 0
    end
  end
  row << ((bits << (8 - bit)) & 255).chr if bit > 0
  out << row
end
$stdout.write(out)
