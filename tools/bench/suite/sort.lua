local l = {}
for line in io.lines(arg[1] .. '/nums.txt') do l[#l + 1] = line end
-- numeric sort on the converted values (as python's key=int); the lines are
-- canonical integers, so %d gives them back as they were
local n = {}
for i, v in ipairs(l) do n[i] = math.tointeger(tonumber(v)) end
table.sort(n)
local s = {}
for i, v in ipairs(l) do s[i] = v end
table.sort(s)
local N = #l
print(string.format('%d %d %d %d', n[1], n[1001], n[250001], n[N]))
print(s[1] .. ' ' .. s[1001] .. ' ' .. s[250001] .. ' ' .. s[N])
