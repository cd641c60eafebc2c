d = ARGV[0] || '.'
c = Hash.new(0)
File.foreach(d + '/words.txt') { |line| line.scan(/(\w+)/) { c[$1] += 1 } }
n = ms = len = 0; lv = Hash.new(0)
levels = %w(INFO WARN ERROR)
File.foreach(d + '/records.txt') do |line|
  n += 1
  break if n > 300_000
  user, t = line.match(/(user\d+).* took (\d+)ms/)&.captures
  ms += t.to_i if t
  line = line.gsub(/(\d+)/) { "<#{$1}>" }
  len += line.length
  levels.each { |l| if line =~ / #{l} req/ then lv[l] += 1; break end }
end
top = c.keys.sort_by { |k| [-c[k], k] }[0, 3]
puts "#{c.size} #{top.join(' ')} #{c[top[0]]}"
puts "#{ms} #{len} " + lv.keys.sort.map { |k| "#{k}=#{lv[k]}" }.join(' ')
