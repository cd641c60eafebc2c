local n = 9
local p, count, q = {}, {}, {}
for i = 0, n - 1 do p[i] = i; count[i] = 0 end
local mx, sm, perm, r = 0, 0, 0, n
while true do
  while r ~= 1 do count[r - 1] = r; r = r - 1 end
  for i = 0, n - 1 do q[i] = p[i] end
  local flips = 0
  local k = q[0]
  while k ~= 0 do
    local i, j = 0, k
    while i < j do q[i], q[j] = q[j], q[i]; i = i + 1; j = j - 1 end
    flips = flips + 1
    k = q[0]
  end
  if flips > mx then mx = flips end
  if perm % 2 == 1 then sm = sm - flips else sm = sm + flips end
  while true do
    if r == n then break end
    local p0 = p[0]
    for i = 0, r - 1 do p[i] = p[i + 1] end
    p[r] = p0
    count[r] = count[r] - 1
    if count[r] > 0 then break end
    r = r + 1
  end
  if r == n then break end
  perm = perm + 1
end
io.write(string.format("%d\nPfannkuchen(%d) = %d\n", sm, n, mx))
