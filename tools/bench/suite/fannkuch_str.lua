local function fannkuch(n)
  local t = {}
  for i = 0, n - 1 do t[#t + 1] = string.char(i) end
  local perm1 = table.concat(t)
  local count = {}
  for i = 0, n - 1 do count[i] = 0 end
  local r, maxflips, checksum, permcount = n, 0, 0, 0
  while true do
    while r ~= 1 do count[r - 1] = r; r = r - 1 end
    local perm = perm1
    local flips = 0
    local k = perm:byte(1)
    while k ~= 0 do
      perm = perm:sub(1, k + 1):reverse() .. perm:sub(k + 2)
      flips = flips + 1
      k = perm:byte(1)
    end
    if flips > maxflips then maxflips = flips end
    if permcount % 2 == 1 then checksum = checksum - flips else checksum = checksum + flips end
    while true do
      if r == n then return checksum, maxflips end
      perm1 = perm1:sub(2, r + 1) .. perm1:sub(1, 1) .. perm1:sub(r + 2)
      count[r] = count[r] - 1
      if count[r] > 0 then break end
      r = r + 1
    end
    permcount = permcount + 1
  end
end

local n = 9
local s, m = fannkuch(n)
io.write(string.format("%d\nPfannkuchen(%d) = %d\n", s, n, m))
