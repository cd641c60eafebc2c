d = ARGV[0] || '.'
s = Hash.new(0); lvl = Hash.new(0)
File.foreach(d + '/records.txt') do |line|
  s[$2] += $3.to_i if line =~ /\A(\d+) (\w+) (\d+)/
  lvl[$1] += 1 if line =~ /(INFO|WARN|ERROR)/
end
top = s.keys.sort_by { |k| [-s[k], k] }[0, 3]
puts "#{s.size} #{top.join(' ')} #{s[top[0]]}"
puts lvl.keys.sort.map { |k| "#{k}=#{lvl[k]}" }.join(' ')
