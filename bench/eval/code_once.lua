-- 300,000 small code texts made at run time, each evaluated once.
t = 0
for i = 1, 300000 do
    load("t = t + " .. tostring(i % 7) .. " + 2")()
end
print(t)
