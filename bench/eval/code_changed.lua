-- A code text built at run time and changed before each of its 300,000
-- evaluations.
t = 0
local code = {"t = t + ", "0"}
for i = 1, 300000 do
    code[2] = tostring(i % 5)
    if i % 1000 == 0 then code = {code[1], code[2]} end
    load(table.concat(code))()
end
print(t)
