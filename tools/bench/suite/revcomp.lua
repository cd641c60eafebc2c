local from = 'ACGTUMRWSYKVHDBNacgtumrwsykvhdbn'
local to = 'TGCAAKYWSRMBDHVNTGCAAKYWSRMBDHVN'
local comp = {}
for i = 1, #from do comp[from:sub(i, i)] = to:sub(i, i) end
local write, sub = io.write, string.sub

local function put(head, seq)
  write(head, '\n')
  local r = table.concat(seq):reverse():gsub('.', comp)
  for i = 1, #r, 60 do
    write(sub(r, i, i + 59), '\n')
  end
end

local head, seq = nil, {}
for line in io.lines(arg[1] .. '/dna.fa') do
  if sub(line, 1, 1) == '>' then
    if head then put(head, seq) end
    head, seq = line, {}
  else
    seq[#seq + 1] = line
  end
end
if head then put(head, seq) end
