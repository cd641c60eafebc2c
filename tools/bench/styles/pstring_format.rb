# twin of pstring_format.qn
n = (ARGV[0] || 300_000).to_i
names = %w[apple banana cherry damson elder fig grape]
out, total, nbytes = +'', 0.0, 0
(1..n).each do |i|
  name = names[i % names.size]
  price = (i % 977) / 7.0
  line = format("%6d %-10s %8.2f %5.1f%% %04x", i, name.capitalize, price, i % 100, i & 0xffff)
  line = line.upcase if i % 3 == 0
  total += price
  out << line << "\n"
  if out.size > 4096
    nbytes += out.size
    out = +''
  end
end
nbytes += out.size
puts format("%d %.2f %s", nbytes, total, format("%X", nbytes).downcase)
