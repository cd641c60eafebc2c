by_db = Hash.new { |h, k| h[k] = [] }
seen = {}
levels = Hash.new(0)
File.open(ARGV[0] + '/records.txt') do |fh|
  fh.each_line do |line|
    n, user, nbytes, db, _ms, level = line.split
    by_db[db] << [user, nbytes.to_i]
    k = "#{user} #{level}"
    levels[level] += 1 unless seen.key?(k)
    seen[k] = n
  end
end
by_db.keys.sort.each do |db|
  top = by_db[db].sort_by { |u, b| [-b, u] }[0, 3]
  printf("%-5s %6d %s\n", db, by_db[db].size, top.map { |u, b| "#{u}=#{b}" }.join(' '))
end
puts levels.keys.sort.map { |k| "#{k}: #{levels[k]}" }.join(', ')
puts seen.size
