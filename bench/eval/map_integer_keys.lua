-- 1M integer keys put in a table, then each one selected
local m = {}
local i = 0
for _ = 1, 1000000 do
    i = i + 1
    m[i] = i
end
local t = 0
i = 0
for _ = 1, 1000000 do
    i = i + 1
    if m[i] then t = t + 1 end
end
print(t)
