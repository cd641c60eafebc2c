-- lua's clock has whole seconds only, so no "end" line for the exit time
local h = {}
for i = 1, 1000000 do h[tostring(i)] = i end
local n = 0
for _ in pairs(h) do n = n + 1 end
print(n)
