local sm, ln = 0, 0
for i = 1, 500000 do
  local rec = string.pack('>I4I2B c4 <I4 =d', i, i & 0xffff, i & 0xff, 'abcd', i * 7, i / 4)
  ln = ln + #rec
  local a, b, c, s, v, f = string.unpack('>I4I2B c4 <I4 =d', rec)
  sm = sm + a + b + c + v + math.tointeger(f * 4)
end
local parts = {}
for i = 1, 200000 do parts[i] = string.pack('>I4', i) end
local ints = table.concat(parts)
local t = 0
for pos = 1, #ints, 4 do t = t + string.unpack('>I4', ints, pos) end
print(ln .. " " .. sm .. " " .. t)
