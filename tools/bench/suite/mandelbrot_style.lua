local size, iter, limit = 480, 50, 4.0
local rows = {}
for y = 0, size - 1 do
  local ci = 2.0 * y / size - 1.0
  local row, byte, nbit = {}, 0, 0
  for x = 0, size - 1 do
    local zr, zi = 0.0, 0.0
    local cr = 2.0 * x / size - 1.5
    local bit = 1
    for _ = 1, iter do
      zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
      if zr * zr + zi * zi > limit then bit = 0; break end
    end
    byte = (byte << 1) | bit
    nbit = nbit + 1
    if nbit == 8 then row[#row + 1] = string.char(byte); byte, nbit = 0, 0 end
  end
  rows[#rows + 1] = table.concat(row)
end
local img = table.concat(rows)
local sum, set = 0, 0
for i = 1, #img do
  local b = img:byte(i)
  sum = sum + b
  while b ~= 0 do set = set + (b & 1); b = b >> 1 end
end
io.write(string.format("P4 %d %d: %d bytes, byte sum %d, %d bits set\n", size, size, #img, sum, set))
