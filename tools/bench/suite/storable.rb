recs = (1..50_000).map { |i| { 'id' => i, 'name' => "user#{i}", 'tags' => %w(a b c), 'score' => i * 0.5 } }
n = s = 0
5.times do
  img = Marshal.dump(recs)
  back = Marshal.load(img)
  n += back.size
  s += back[-1]['id'] + back[7]['tags'].size
end
puts "#{n} #{s}"
