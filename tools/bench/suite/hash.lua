local h = {}
for i = 1, 500000 do h["k" .. i] = i end
local hit = 0
for i = 1, 1000000 do if h["k" .. i] ~= nil then hit = hit + 1 end end
for i = 1, 250000 do h["k" .. (i * 2)] = nil end
local s, n = 0, 0
for r = 1, 3 do
  for k, v in pairs(h) do s = s + v; n = n + 1 end
end
local size = 0
for i = 1, 200000 do h["n" .. i] = i end
for _ in pairs(h) do size = size + 1 end
print(hit .. " " .. s .. " " .. n .. " " .. size)
