local c = {}
for line in io.lines(arg[1] .. '/words.txt') do
  for w in line:gmatch('%S+') do c[w] = (c[w] or 0) + 1 end
end
local ks = {}
for w in pairs(c) do ks[#ks + 1] = w end
table.sort(ks, function(a, b)
  if c[a] ~= c[b] then return c[a] > c[b] end
  return a < b
end)
for i = 1, 20 do io.write(ks[i], ' ', c[ks[i]], '\n') end
print(#ks)
