-- lua patterns have no \w; %w (letters and digits) covers the methods in the log
local pat = '^(%S+) %S+ %S+ %[([^%]]+)%] "(%w+) ([^" ?]+)[^"]*" (%d%d%d) (%d+)$'
local status, miss = {}, {}
local bytes, posts = 0, 0
for line in io.lines(arg[1] .. '/access.log') do
  local _, t, meth, path, st, n = line:match(pat)
  if st then
    status[st] = (status[st] or 0) + 1
    bytes = bytes + tonumber(n)
    if st == '404' then miss[path] = (miss[path] or 0) + 1 end
    if meth == 'POST' and t:find(':1[0-2]:') then posts = posts + 1 end
  end
end
local function dump(h)
  local ks = {}
  for k in pairs(h) do ks[#ks + 1] = k end
  table.sort(ks)
  for _, k in ipairs(ks) do io.write(k, ' ', h[k], '\n') end
end
dump(status)
dump(miss)
io.write(bytes, ' ', posts, '\n')
