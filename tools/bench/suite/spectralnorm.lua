-- indices run from 0 as in the other languages, so eval_A sees the same values
local function eval_A(i, j)
  return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1)
end

local function multiply_Av(v, n)
  local av = {}
  for i = 0, n - 1 do
    local sum = 0.0
    for j = 0, n - 1 do sum = sum + eval_A(i, j) * v[j] end
    av[i] = sum
  end
  return av
end

local function multiply_Atv(v, n)
  local atv = {}
  for i = 0, n - 1 do
    local sum = 0.0
    for j = 0, n - 1 do sum = sum + eval_A(j, i) * v[j] end
    atv[i] = sum
  end
  return atv
end

local function multiply_AtAv(v, n)
  return multiply_Atv(multiply_Av(v, n), n)
end

local n = 250
local u, v = {}, nil
for i = 0, n - 1 do u[i] = 1.0 end
for _ = 1, 10 do
  v = multiply_AtAv(u, n)
  u = multiply_AtAv(v, n)
end
local vBv, vv = 0.0, 0.0
for i = 0, n - 1 do
  vBv = vBv + u[i] * v[i]
  vv = vv + v[i] * v[i]
end
io.write(string.format("%0.9f\n", math.sqrt(vBv / vv)))
