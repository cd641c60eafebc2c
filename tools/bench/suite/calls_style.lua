local Counter = {}
Counter.__index = Counter

function Counter.new(args)
  return setmetatable({count = 0, step = args.step or 1, hits = 0}, Counter)
end
function Counter:inc() self.count = self.count + self.step; return self end
function Counter:bump() self.hits = self.hits + 1 end
function Counter:get_count() return self.count end
function Counter:get_hits() return self.hits end

local function add(a, b) return a + b end
local function max2(a, b) if a > b then return a end return b end
local function min2(x, y) if x < y then return x end return y end
local function square(n) return n * n end
local function is_odd(n) return n % 2 end
local function clamp(v, lo, hi) return max2(lo, min2(v, hi)) end

local c = Counter.new{step = 3}
local sum, max = 0, 0
for i = 1, 1000000 do
  sum = add(sum, square(i % 100))
  max = max2(max, clamp(i * 7 % 1000, 100, 900) + is_odd(i))
  if is_odd(i) == 1 then c:inc() end
  c:bump()
end
print(sum .. ' ' .. max .. ' ' .. c:get_count() .. ' ' .. c:get_hits())
