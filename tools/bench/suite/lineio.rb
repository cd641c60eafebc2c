users = Hash.new { |h, k| h[k] = [] }
took = Hash.new(0)
File.open(ARGV[0] + '/records.txt') do |fh|
  fh.each_line do |line|
    line.chomp!
    f = line.split(' ', -1)
    users[f[3]] << f[1]
    took[f[5]] += f[2].to_i
    if f[5] == 'FATAL'
      $stdout.write([f[0], f[3], f[1], f[6]].join("\t"), "\n")
    end
  end
end
users.keys.sort.each do |db|
  u = users[db]
  puts [db, u.size, u[0, 5].join(',')].join(' ')
end
took.keys.sort.each { |level| puts "#{level} #{took[level]}" }
