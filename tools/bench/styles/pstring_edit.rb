# twin of pstring_edit.qn
n = (ARGV[0] || 200_000).to_i
total, eq, s = 0, 0, 'abcdefghij' * 3
(1..n).each do |i|
  k = i % 20
  s[k, 3] = s[k + 5, 3]
  s[0, 2] = (97 + i % 26).chr * 2
  r = s[k, 8].reverse
  f = ['x', r, k, 'y'].join(',').split(',')
  eq += 1 if f[1] < s && f[2] != 'z' && f[0] == 'x'
  total = (total + r.ord + f[1].size) % 1000003
end
puts "#{total} #{eq} #{s[0, 12]}"
