local function bottom_up_tree(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {bottom_up_tree(depth), bottom_up_tree(depth)}
end

local function check(t)
  return 1 + (t[1] and check(t[1]) + check(t[2]) or 0)
end

local function check_args(t)
  if t[1] then return 1 + check_args(t[1]) + check_args(t[2]) end
  return 1
end

local max_depth, min_depth = 14, 4
local stretch = max_depth + 1
io.write(string.format("stretch tree of depth %d\t check: %d\n", stretch, check(bottom_up_tree(stretch))))
local long_lived = bottom_up_tree(max_depth)
for depth = min_depth, max_depth, 2 do
  local iterations = 1 << (max_depth - depth + min_depth)
  local c = 0
  for i = 1, iterations do
    if i % 2 == 1 then c = c + check(bottom_up_tree(depth)) else c = c + check_args(bottom_up_tree(depth)) end
  end
  io.write(string.format("%d\t trees of depth %d\t check: %d\n", iterations, depth, c))
end
io.write(string.format("long lived tree of depth %d\t check: %d\n", max_depth, check_args(long_lived)))
