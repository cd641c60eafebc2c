$lines = []

def flush
  return if $lines.empty?
  s = $lines.map(&:reverse).reverse.join
  s.scan(/.{1,60}/) { |x| $stdout.write(x, "\n") }
  $lines = []
end

File.open(ARGV[0] + '/dna.fa') do |f|
  f.each_line do |line|
    if line.start_with?('>')
      flush
      $stdout.write(line)
      next
    end
    line.chomp!
    line.tr!('ACGTUMRWSYKVHDBNacgtumrwsykvhdbn', 'TGCAAKYWSRMBDHVNTGCAAKYWSRMBDHVN')
    $lines << line
  end
end
flush
