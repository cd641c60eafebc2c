n = 9
p = (0...n).to_a
count = [0] * n
mx = sm = perm = 0
r = n
while true
  while r != 1
    count[r - 1] = r
    r -= 1
  end
  q = p.dup
  flips = 0
  while (k = q[0]) != 0
    q[0..k] = q[0..k].reverse
    flips += 1
  end
  mx = flips if flips > mx
  sm += perm.odd? ? -flips : flips
  while true
    break if r == n
    p0 = p[0]
    p[0, r] = p[1, r]
    p[r] = p0
    count[r] -= 1
    break if count[r] > 0
    r += 1
  end
  break if r == n
  perm += 1
end
puts "#{sm}\nPfannkuchen(#{n}) = #{mx}"
