a = (1..1_000_000).to_a
puts "#{a.size} #{a[-1]}"
