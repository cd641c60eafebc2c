require 'digest'
data = File.binread(ARGV[0] + '/blob.txt')
4.times { puts "#{Digest::MD5.hexdigest(data)} #{Digest::SHA1.hexdigest(data)} #{Digest::SHA256.hexdigest(data)}" }
