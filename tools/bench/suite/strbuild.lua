-- lua strings are immutable: appends go through a buffer table, as is usual there
local b = {}
for i = 1, 2000000 do b[i] = 'item ' .. i .. ', ' end
local s = table.concat(b)
local parts = {}
for i = 1, 500000 do parts[i] = 'p' .. i end
local j = table.concat(parts, '-')
local r = string.rep(string.rep('ab', 1000), 1000)
local n = 0
for i = 1, #j, 97 do if j:sub(i, i) == '-' then n = n + 1 end end
print(#s .. ' ' .. #j .. ' ' .. #r .. ' ' .. n)
