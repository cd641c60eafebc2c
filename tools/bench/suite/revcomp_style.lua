local from = 'ACGTUMRWSYKVHDBNacgtumrwsykvhdbn'
local to = 'TGCAAKYWSRMBDHVNTGCAAKYWSRMBDHVN'
local comp = {}
for i = 1, #from do comp[from:sub(i, i)] = to:sub(i, i) end
local write = io.write
local lines = {}

local function flush()
  if #lines == 0 then return end
  local rev = {}
  for i = #lines, 1, -1 do rev[#rev + 1] = lines[i]:reverse() end
  local s = table.concat(rev)
  for piece in s:gmatch('.' .. ('.?'):rep(59)) do write(piece, '\n') end
  lines = {}
end

for line in io.lines(arg[1] .. '/dna.fa') do
  if line:sub(1, 1) == '>' then
    flush()
    write(line, '\n')
  else
    lines[#lines + 1] = (line:gsub('.', comp))
  end
end
flush()
