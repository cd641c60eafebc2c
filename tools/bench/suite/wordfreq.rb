c = Hash.new(0)
File.foreach(ARGV[0] + '/words.txt') do |line|
  line.split(' ').each { |w| c[w] += 1 }
end
c.sort_by { |w, n| [-n, w] }.first(20).each { |w, n| puts "#{w} #{n}" }
puts c.size
