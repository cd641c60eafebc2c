pat = /\A(\S+) \S+ \S+ \[([^\]]+)\] "(\w+) ([^" ?]+)[^"]*" (\d{3}) (\d+)\z/
status = Hash.new(0)
miss = Hash.new(0)
bytes = posts = 0
File.foreach(ARGV[0] + '/access.log') do |line|
  m = pat.match(line.chomp) or next
  status[m[5]] += 1
  bytes += m[6].to_i
  miss[m[4]] += 1 if m[5] == '404'
  posts += 1 if m[3] == 'POST' && m[2] =~ /:1[0-2]:/
end
status.keys.sort.each { |k| puts "#{k} #{status[k]}" }
miss.keys.sort.each { |k| puts "#{k} #{miss[k]}" }
puts "#{bytes} #{posts}"
