def eval_A(i, j)
  1.0 / ((i + j) * (i + j + 1) / 2 + i + 1)
end

def multiply_Av(v)
  n = v.size
  (0...n).map do |i|
    sum = 0.0
    (0...n).each { |j| sum += eval_A(i, j) * v[j] }
    sum
  end
end

def multiply_Atv(v)
  n = v.size
  atv = Array.new(n, 0.0)
  (0...n).each do |i|
    sum = 0.0
    (0...n).each { |j| sum += eval_A(j, i) * v[j] }
    atv[i] = sum
  end
  atv
end

def multiply_AtAv(v)
  multiply_Atv(multiply_Av(v))
end

n = 250
u = [1.0] * n
v = nil
10.times do
  v = multiply_AtAv(u)
  u = multiply_AtAv(v)
end
vBv = vv = 0.0
(0...n).each do |i|
  vBv += u[i] * v[i]
  vv += v[i] * v[i]
end
printf("%0.9f\n", Math.sqrt(vBv / vv))
