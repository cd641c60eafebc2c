local function bottom_up(d)
  if d ~= 0 then return {bottom_up(d - 1), bottom_up(d - 1)} end
  return {}
end
local function check(t)
  if t[1] then return 1 + check(t[1]) + check(t[2]) end
  return 1
end
local mx = 15
local st = mx + 1
io.write(string.format("stretch tree of depth %d\t check: %d\n", st, check(bottom_up(st))))
local long = bottom_up(mx)
for d = 4, mx, 2 do
  local it = 1 << (mx - d + 4)
  local c = 0
  for i = 1, it do c = c + check(bottom_up(d)) end
  io.write(string.format("%d\t trees of depth %d\t check: %d\n", it, d, c))
end
io.write(string.format("long lived tree of depth %d\t check: %d\n", mx, check(long)))
