require 'zlib'
data = File.binread(ARGV[0] + '/blob.txt')
3.times do
  z = Zlib::Deflate.new(6, Zlib::MAX_WBITS, 9)
  out = z.deflate(data, Zlib::FINISH)
  z.close
  back = Zlib::Inflate.inflate(out)
  puts "#{out.bytesize} #{back == data ? 'same' : 'differs'}"
end
