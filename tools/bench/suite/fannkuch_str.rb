def fannkuch(n)
  perm1 = (0...n).map(&:chr).join.b
  count = [0] * n
  r, maxflips, checksum, permcount = n, 0, 0, 0
  while true
    while r != 1
      count[r - 1] = r
      r -= 1
    end
    perm = perm1.dup
    flips = 0
    while (k = perm.getbyte(0)) != 0
      perm[0, k + 1] = perm[0, k + 1].reverse
      flips += 1
    end
    maxflips = flips if flips > maxflips
    checksum += permcount.odd? ? -flips : flips
    while true
      return checksum, maxflips if r == n
      perm1.insert(r, perm1.slice!(0))
      count[r] -= 1
      break if count[r] > 0
      r += 1
    end
    permcount += 1
  end
end

n = 9
s, m = fannkuch(n)
puts "#{s}\nPfannkuchen(#{n}) = #{m}"
