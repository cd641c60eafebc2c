local by_db, seen, levels = {}, {}, {}
local nseen = 0
for line in io.lines(arg[1] .. '/records.txt') do
  local n, user, nbytes, db, _, level = line:match('(%S+) (%S+) (%S+) (%S+) (%S+) (%S+)')
  local t = by_db[db]
  if not t then t = {}; by_db[db] = t end
  t[#t + 1] = {user, tonumber(nbytes)}
  local k = user .. ' ' .. level
  if seen[k] == nil then
    levels[level] = (levels[level] or 0) + 1
    nseen = nseen + 1
  end
  seen[k] = n
end
local function sorted(t)
  local ks = {}
  for k in pairs(t) do ks[#ks + 1] = k end
  table.sort(ks)
  return ks
end
for _, db in ipairs(sorted(by_db)) do
  local t = by_db[db]
  table.sort(t, function(a, b)
    if a[2] ~= b[2] then return a[2] > b[2] end
    return a[1] < b[1]
  end)
  local parts = {}
  for i = 1, 3 do parts[i] = t[i][1] .. '=' .. t[i][2] end
  io.write(string.format('%-5s %6d %s\n', db, #t, table.concat(parts, ' ')))
end
local parts = {}
for i, k in ipairs(sorted(levels)) do parts[i] = k .. ': ' .. levels[k] end
print(table.concat(parts, ', '))
print(nseen)
