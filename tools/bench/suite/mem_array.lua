local a = {}
for i = 1, 1000000 do a[i] = i end
print(#a .. " " .. a[#a])
