local users, took = {}, {}
local write, find, sub = io.write, string.find, string.sub
for line in io.lines(arg[1] .. '/records.txt') do
  local f, n, i = {}, 0, 1
  while true do
    local j = find(line, ' ', i, true)
    n = n + 1
    if not j then f[n] = sub(line, i); break end
    f[n] = sub(line, i, j - 1)
    i = j + 1
  end
  local u = users[f[4]]
  if not u then u = {}; users[f[4]] = u end
  u[#u + 1] = f[2]
  took[f[6]] = (took[f[6]] or 0) + tonumber(f[3])
  if f[6] == 'FATAL' then
    write(f[1], '\t', f[4], '\t', f[2], '\t', f[7], '\n')
  end
end
local function sorted(t)
  local ks = {}
  for k in pairs(t) do ks[#ks + 1] = k end
  table.sort(ks)
  return ks
end
for _, db in ipairs(sorted(users)) do
  local u = users[db]
  write(db, ' ', #u, ' ', table.concat(u, ',', 1, 5), '\n')
end
for _, level in ipairs(sorted(took)) do
  write(level, ' ', took[level], '\n')
end
