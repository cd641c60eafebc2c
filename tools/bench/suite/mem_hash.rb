h = {}
1.upto(1_000_000) { |i| h[i.to_s] = i }
puts h.size
$stderr.printf("end %.6f\n", Time.now.to_f)
