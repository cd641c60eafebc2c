local f = assert(io.open(arg[1] .. '/dna.fa'))
for line in f:lines() do
  if line:sub(1, 6) == '>THREE' then break end
end
local parts = {}
for line in f:lines() do
  if line:sub(1, 1) == '>' then break end
  parts[#parts + 1] = line
end
f:close()
local seq = table.concat(parts):sub(1, 600000):upper()

local function frequency(seq, k)
  local h = {}
  local sub = string.sub
  for i = 1, #seq - k + 1 do
    local s = sub(seq, i, i + k - 1)
    h[s] = (h[s] or 0) + 1
  end
  return h
end

local function count(h)
  local n = 0
  for _ in pairs(h) do n = n + 1 end
  return n
end

for _, k in ipairs({1, 2}) do
  local h = frequency(seq, k)
  local total = #seq - k + 1
  local keys = {}
  for key in pairs(h) do keys[#keys + 1] = key end
  table.sort(keys, function(a, b)
    if h[a] ~= h[b] then return h[a] > h[b] end
    return a < b
  end)
  for _, key in ipairs(keys) do
    io.write(string.format('%s %.3f\n', key, 100 * h[key] / total))
  end
  io.write('\n')
end
for _, s in ipairs({'GGT', 'GGTA', 'GGTATT', 'GGTATTTTAATT', 'GGTATTTTAATTTATAGT'}) do
  local h = frequency(seq, #s)
  io.write(string.format('%d\t%s\n', h[s] or 0, s))
  io.write(count(h), ' distinct\n')
end
