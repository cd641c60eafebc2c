ln = sm = 0
1.upto(1_000_000) do |i|
  t = format('%5d %-8s %.3f %x|%08.2e', i, "n#{i}", i / 7.0, i * 3, i * 1.5)
  ln += t.size
  sm += t[-3].ord
end
puts "#{ln} #{sm}"
