local x, y, limit = 0.0, 1000.25, 2000000.0
local n, m, k = 0, 0, 0
while x < limit do
  x = x + 0.5
  if x * 1.5 > y then n = n + 1 end
  if x - y <= 10.0 and x >= 5.0 then m = m + 1 end
  if x / 3.0 < y * 0.25 then y = y + 0.125 else k = k + 1 end
end
io.write(string.format("%d %d %d %.3f %.3f\n", n, m, k, x, y))
