l = File.read(ARGV[0] + '/nums.txt').split("\n")
n = l.sort_by(&:to_i)
s = l.sort
puts [0, 1000, 250000, -1].map { |i| n[i] }.join(' ')
puts [0, 1000, 250000, -1].map { |i| s[i] }.join(' ')
