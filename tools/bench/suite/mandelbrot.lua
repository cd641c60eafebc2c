local w, h = 400, 400
local out = {string.format("P4\n%d %d\n", w, h)}
for y = 0, h - 1 do
  local ci = 2.0 * y / h - 1.0
  local bits, bit = 0, 0
  local row = {}
  for x = 0, w - 1 do
    local cr = 2.0 * x / w - 1.5
    local zr, zi, tr, ti = 0.0, 0.0, 0.0, 0.0
    local i = 0
    while i < 50 and tr + ti <= 4.0 do
      zi = 2.0 * zr * zi + ci
      zr = tr - ti + cr
      tr = zr * zr
      ti = zi * zi
      i = i + 1
    end
    bits = (bits << 1) | ((tr + ti <= 4.0) and 1 or 0)
    bit = bit + 1
    if bit == 8 then row[#row + 1] = string.char(bits); bits, bit = 0, 0 end
  end
  if bit > 0 then row[#row + 1] = string.char((bits << (8 - bit)) & 255) end
  out[#out + 1] = table.concat(row)
end
io.write(table.concat(out))
