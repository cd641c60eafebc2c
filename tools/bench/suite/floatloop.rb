x, y, limit = 0.0, 1000.25, 2_000_000.0
n = m = k = 0
while x < limit
  x += 0.5
  n += 1 if x * 1.5 > y
  m += 1 if x - y <= 10.0 && x >= 5.0
  if x / 3.0 < y * 0.25
    y += 0.125
  else
    k += 1
  end
end
printf("%d %d %d %.3f %.3f\n", n, m, k, x, y)
