local ln, sm = 0, 0
for i = 1, 1000000 do
  local t = string.format('%5d %-8s %.3f %x|%08.2e', i, 'n' .. i, i / 7, i * 3, i * 1.5)
  ln = ln + #t
  sm = sm + t:byte(-3)
end
print(ln .. ' ' .. sm)
