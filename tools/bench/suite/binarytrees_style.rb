def bottom_up_tree(depth)
  return [] if depth == 0
  depth -= 1
  [bottom_up_tree(depth), bottom_up_tree(depth)]
end

def check(t)
  1 + (t[0] ? check(t[0]) + check(t[1]) : 0)
end

def check_args(t)
  t[0] ? 1 + check_args(t[0]) + check_args(t[1]) : 1
end

max_depth = 14
min_depth = 4
stretch = max_depth + 1
puts "stretch tree of depth #{stretch}\t check: #{check(bottom_up_tree(stretch))}"
long_lived = bottom_up_tree(max_depth)
min_depth.step(max_depth, 2) do |depth|
  iterations = 2 ** (max_depth - depth + min_depth)
  c = 0
  1.upto(iterations) { |i| c += i.odd? ? check(bottom_up_tree(depth)) : check_args(bottom_up_tree(depth)) }
  printf("%d\t trees of depth %d\t check: %d\n", iterations, depth, c)
end
printf("long lived tree of depth %d\t check: %d\n", max_depth, check_args(long_lived))
