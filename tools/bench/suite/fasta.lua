local IM, IA, IC = 139968, 3877, 29573
local LINE = 60
local last = 42

local function gen_random(mx)
  last = (last * IA + IC) % IM
  return mx * last / IM
end

local alu = 'GGCCGGGCGCGGTGGCTCACGCCTGTAATCCCAGCACTTTGG' ..
            'GAGGCCGAGGCGGGCGGATCACCTGAGGTCAGGAGTTCGAGA' ..
            'CCAGCCTGGCCAACATGGTGAAACCCCGTCTCTACTAAAAAT' ..
            'ACAAAAATTAGCCGGGCGTGGTGGCGCGCGCCTGTAATCCCA' ..
            'GCTACTCGGGAGGCTGAGGCAGGAGAATCGCTTGAACCCGGG' ..
            'AGGCGGAGGTTGCAGTGAGCCGAGATCGCGCCACTGCACTCC' ..
            'AGCCTGGGCGACAGAGCGAGACTCCGTCTCAAAAA'
local iub = {{'a', 0.27}, {'c', 0.12}, {'g', 0.12}, {'t', 0.27}}
for c in ('BDHKMNRSVWY'):gmatch('.') do iub[#iub + 1] = {c, 0.02} end
local homosapiens = {{'a', 0.3029549426680}, {'c', 0.1979883004921},
                     {'g', 0.1975473066391}, {'t', 0.3015094502008}}
local write = io.write

local function make_cumulative(probs)
  local prob, cum = 0.0, {}
  for i, e in ipairs(probs) do
    prob = prob + e[2]
    cum[i] = {e[1], prob}
  end
  return cum
end

local function repeat_fasta(id, desc, s, n)
  write('>', id, ' ', desc, '\n')
  local len = #s
  local ss = s .. s
  local pos = 0
  while n > 0 do
    local l = n < LINE and n or LINE
    write(ss:sub(pos + 1, pos + l), '\n')
    pos = (pos + l) % len
    n = n - l
  end
end

-- lua strings are immutable: a line collects in a table, as is usual there
local function random_fasta(id, desc, probs, n)
  write('>', id, ' ', desc, '\n')
  local cum = make_cumulative(probs)
  local top = #cum
  local line, len = {}, 0
  for _ = 1, n do
    local r = gen_random(1.0)
    local i = 1
    while i < top and r >= cum[i][2] do i = i + 1 end
    len = len + 1
    line[len] = cum[i][1]
    if len == LINE then
      write(table.concat(line), '\n')
      line, len = {}, 0
    end
  end
  if len > 0 then write(table.concat(line), '\n') end
end

local n = 250000
repeat_fasta('ONE', 'Homo sapiens alu', alu, n * 2)
random_fasta('TWO', 'IUB ambiguity codes', iub, n * 3)
random_fasta('THREE', 'Homo sapiens frequency', homosapiens, n * 5)
