-- lua's patterns have no zero-width look-ahead: each frame is a find of k
-- bases anchored at each position, the nearest lua has to the same loop
local f = assert(io.open(arg[1] .. '/dna.fa'))
local data = f:read('a')
f:close()
local seq = data:match('\n>THREE[^\n]*\n([^>]*)')
seq = seq:gsub('\n', ''):sub(1, 300000):upper()

local function frequency(k)
  local count = {}
  local pat = '^(' .. string.rep('.', k) .. ')'
  local find = string.find
  for i = 1, #seq do
    local _, _, s = find(seq, pat, i)
    if not s then break end
    count[s] = (count[s] or 0) + 1
  end
  return count
end

for _, k in ipairs({1, 2}) do
  local count = frequency(k)
  local total = 0
  local keys = {}
  for key, n in pairs(count) do
    total = total + n
    keys[#keys + 1] = key
  end
  table.sort(keys, function(a, b)
    if count[a] ~= count[b] then return count[a] > count[b] end
    return a < b
  end)
  local out = {}
  for i, key in ipairs(keys) do out[i] = string.format('%s %.3f\n', key, count[key] * 100 / total) end
  io.write(table.concat(out), '\n')
end
for _, s in ipairs({'GGT', 'GGTA', 'GGTATT', 'GGTATTTTAATT', 'GGTATTTTAATTTATAGT'}) do
  local count = frequency(#s)
  io.write((count[s] or 0), '\t', s, '\n')
  local n = 0
  for _ in pairs(count) do n = n + 1 end
  io.write(n, ' distinct\n')
end
